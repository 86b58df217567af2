// Where the program's name ends in the Windows command line, by the rules the C library uses.
#include "runtime/platform/windows/command_tail.h"

namespace platform::windowsHost {

const wchar_t* afterProgramName(const wchar_t* commandLine)
{
    const wchar_t* next = commandLine;
    if (*next == L'"') {
        ++next;
        while (*next != L'\0' && *next != L'"') ++next;
        // Without a closing quote, next already stands at the NUL and stays.
        if (*next == L'"') ++next;
        return next;
    }
    while (*next != L'\0' && *next != L' ' && *next != L'\t') ++next;
    return next;
}

}  // namespace platform::windowsHost
