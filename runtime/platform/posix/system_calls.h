// The few system calls that the POSIX requests make, behind one table that a test can replace
// to inject a fault that a real disk cannot be made to give, and the one retry-on-interrupt rule.
#pragma once

#include "runtime/platform/posix/notifications.h"

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace platform::posix {

struct SystemCalls {
    int (*open)(const char* name, int flags, mode_t mode);
    int (*openat)(int directory, const char* name, int flags, mode_t mode);
    int (*openat2)(int directory, const char* name, open_how* how, std::size_t size);
    ssize_t (*read)(int descriptor, void* buffer, std::size_t count);
    ssize_t (*write)(int descriptor, const void* buffer, std::size_t count);
    int (*close)(int descriptor);
    int (*fstat)(int descriptor, struct stat* status);
    int (*fstatat)(int directory, const char* name, struct stat* status, int flags);
    ssize_t (*getdents64)(int descriptor, void* buffer, std::size_t count);
};

// The host's own calls, unless a test has put others in their place.
extern SystemCalls systemCalls;
SystemCalls hostSystemCalls();

// What a break does to a call that it interrupts: a transfer is resumed; a call that waits for
// the other end of a pipe or for the keyboard ends, so that the break can end the process.
enum class OnBreak { resume, endWait };

// Repeats a call that an interrupt ended (-1 with EINTR), unless the call waits and a break has
// arrived: then it returns -1 with errno EINTR, and the caller raises the Ctrl-C notification.
template <typename Call>
auto retryInterrupted(OnBreak onBreak, Call call)
{
    for (;;) {
        auto result = call();
        if (result >= 0 || errno != EINTR) return result;
        if (onBreak == OnBreak::endWait && breakArrived()) {
            errno = EINTR;
            return result;
        }
    }
}

}  // namespace platform::posix
