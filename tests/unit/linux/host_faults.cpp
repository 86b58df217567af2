// The faults of host_faults.h, put into the Linux host's system-call table.
#include "tests/unit/host_faults.h"

#include "runtime/platform/linux/system_calls.h"

#include <cerrno>
#include <unistd.h>

namespace hostFaults {

using platform::linuxHost::systemCalls;

// Swaps one entry of the shared system-call table for a function that misbehaves, and leaves the
// other entries alone. A fault stays in force until removeFaults puts the whole table back, so a
// second inject without it can add to the first.
bool inject(Fault fault)
{
    static int calls = 0;
    // Starting again from zero makes the first write after each inject the interrupted one; its
    // retry then goes through.
    calls = 0;
    switch (fault) {
    case Fault::partialWrites:
        systemCalls.write = [](int descriptor, const void* buffer, std::size_t count) {
            // A text of 1003 bytes needs 335 calls: 334 of three bytes and one of a single byte.
            return ::write(descriptor, buffer, count < 3 ? count : 3);
        };
        return true;
    case Fault::interruptedWrites:
        systemCalls.write = [](int descriptor, const void* buffer, std::size_t count) -> ssize_t {
            if (++calls % 2 == 1) {
                errno = EINTR;
                return -1;
            }
            return ::write(descriptor, buffer, count);
        };
        return true;
    case Fault::fullDisk:
        systemCalls.write = [](int, const void*, std::size_t) -> ssize_t {
            errno = ENOSPC;
            return -1;
        };
        return true;
    case Fault::writeFailure:
        systemCalls.write = [](int, const void*, std::size_t) -> ssize_t {
            errno = EIO;
            return -1;
        };
        return true;
    case Fault::readFailure:
        systemCalls.read = [](int, void*, std::size_t) -> ssize_t {
            errno = EIO;
            return -1;
        };
        return true;
    }
    return false;
}

void removeFaults() { systemCalls = platform::linuxHost::hostSystemCalls(); }

}  // namespace hostFaults
