// The one place where Win32 error codes become the old system's error numbers.
#include "runtime/platform/windows/error_numbers.h"

#include <windows.h>

namespace platform::windowsHost {

ErrorNumber errorNumberFor(unsigned long code)
{
    switch (code) {
    // Windows kept the old system's numbers for the classic failures.
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_HANDLE:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_INVALID_DRIVE:
    case ERROR_NO_MORE_FILES: return ErrorNumber(code);
    // Windows' other way to say that memory ran out.
    case ERROR_OUTOFMEMORY: return error::notEnoughMemory;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return error::writeFault;
    default: break;
    }
    if (code >= ERROR_WRITE_PROTECT && code <= ERROR_GEN_FAILURE)
        return ErrorNumber(error::writeProtected + (code - ERROR_WRITE_PROTECT));
    return error::generalFailure;
}

}  // namespace platform::windowsHost
