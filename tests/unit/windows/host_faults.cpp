// The faults of host_faults.h, put into the Windows host's system-call table.
#include "tests/unit/host_faults.h"

#include "runtime/platform/windows/system_calls.h"

#include <windows.h>

namespace hostFaults {

using platform::windowsHost::systemCalls;

// Returns whether this host can show the fault; false tells the caller that there is nothing to
// test. A fault stays in the table until removeFaults. The three write faults share one entry, so
// the latest one put in replaces the others.
bool inject(Fault fault)
{
    switch (fault) {
    case Fault::partialWrites:
        systemCalls.writeFile = [](HANDLE handle, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED) -> BOOL {
            // The call succeeds but takes at most 3 bytes: a write of 10 needs four calls, of 3,
            // 3, 3 and 1.
            return ::WriteFile(handle, buffer, count < 3 ? count : 3, written, nullptr);
        };
        return true;
    case Fault::interruptedWrites:
        return false;
    case Fault::fullDisk:
        systemCalls.writeFile = [](HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED) -> BOOL {
            *written = 0;
            ::SetLastError(ERROR_DISK_FULL);
            return FALSE;
        };
        return true;
    case Fault::writeFailure:
        systemCalls.writeFile = [](HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED) -> BOOL {
            *written = 0;
            ::SetLastError(ERROR_WRITE_FAULT);
            return FALSE;
        };
        return true;
    case Fault::readFailure:
        systemCalls.readFile = [](HANDLE, LPVOID, DWORD, LPDWORD read, LPOVERLAPPED) -> BOOL {
            *read = 0;
            ::SetLastError(ERROR_READ_FAULT);
            return FALSE;
        };
        return true;
    }
    return false;
}

// Restores the whole table, whichever entries were replaced.
void removeFaults() { systemCalls = platform::windowsHost::hostSystemCalls(); }

}  // namespace hostFaults
