// The command tail on Windows: the process's own command line after the program's name.
#pragma once

namespace platform::windowsHost {

// Where the arguments begin in a command line: after argument 0 as Windows reads it, which is
// quoted text up to the next double quote, or text up to the first blank or tab.
const wchar_t* afterProgramName(const wchar_t* commandLine);

}  // namespace platform::windowsHost
