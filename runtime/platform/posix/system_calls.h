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

// Repeats a call that a signal interrupted (-1 with EINTR).
template <typename Call>
auto retryInterrupted(Call call)
{
    for (;;) {
        auto result = call();
        if (result >= 0 || errno != EINTR) return result;
    }
}

// Waits until the descriptor can take text (events POLLOUT) or give some (POLLIN): for one that
// someone made non-blocking (O_NONBLOCK), whose transfers answer EAGAIN instead of waiting.
void waitUntilReady(int descriptor, short events);
// True when a transfer of that kind would not wait now.
bool isReady(int descriptor, short events);

// Writes the whole text, continuing after a partial write, an interrupt, or no room for now.
// Returns the count written; when it is short, errno says why (0: the system took nothing more).
// Safe in a signal handler.
std::size_t writeEverything(int descriptor, const void* text, std::size_t length);

}  // namespace platform::posix
