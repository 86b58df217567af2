// The Windows host's table of Win32 calls, filled with the real ones unless a test replaces them.
#include "runtime/platform/windows/system_calls.h"

namespace platform::windowsHost {

SystemCalls hostSystemCalls()
{
    return {::CreateFileW, ::ReadFile, ::WriteFile, ::CloseHandle, ::GetFileType, ::FindFirstFileExW, ::FindNextFileW, ::FindClose};
}

SystemCalls systemCalls = hostSystemCalls();

}  // namespace platform::windowsHost
