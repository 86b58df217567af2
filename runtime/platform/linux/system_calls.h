// The Linux host's system calls, behind one table that a test can replace to inject a fault that
// a real disk cannot be made to give, and the rules for a call that a signal interrupts or that
// would wait: an interrupted call is repeated, and a wait that a break should end is armed so
// that the break ends it whether it came during the wait or just before.
#pragma once

#include "runtime/internal/compiler.h"
#include "runtime/platform/host.h"

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstddef>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace platform::linuxHost {

// Read by every thread at every call: in lines of its own.
struct alignas(cacheLine) SystemCalls {
    int (*open)(const char* name, int flags, mode_t mode);
    int (*openat)(int directory, const char* name, int flags, mode_t mode);
    int (*openat2)(int directory, const char* name, open_how* how, std::size_t size);
    ssize_t (*read)(int descriptor, void* buffer, std::size_t count);
    ssize_t (*write)(int descriptor, const void* buffer, std::size_t count);
    int (*close)(int descriptor);
    int (*fstat)(int descriptor, struct stat* status);
    int (*fstatat)(int directory, const char* name, struct stat* status, int flags);
    ssize_t (*getdents64)(int descriptor, void* buffer, std::size_t count);
    off_t (*lseek)(int descriptor, off_t offset, int whence);
    int (*statx)(int directory, const char* name, int flags, unsigned int mask, struct statx* status);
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

// Waits until the descriptor can take text (POLLOUT) or give some (POLLIN): for one that someone
// made non-blocking (O_NONBLOCK), whose transfers then answer EAGAIN instead of waiting.
void waitUntilReady(int descriptor, short events);
// True when a transfer of that kind would not wait now.
bool isReady(int descriptor, short events);

// Where a break that arrives during an armed wait leaves it: the wait's own start.
extern sigjmp_buf waitEscape;
extern volatile std::sig_atomic_t waitArmed;
// After a break ended a wait: the break can be taken again.
void afterEscape();

// Runs a call that waits for another party (an open of a FIFO, the wait for input on a pipe or a
// terminal) so that a break ends the wait, whether it arrived while the call waited or just before
// it began: the pending break is tested, and the wait begun, with the break's handler armed to
// jump back here. False when a break ended it; the call's results are then not to be used.
template <typename Call>
bool waitUnlessBreak(Call call)
{
    if (sigsetjmp(waitEscape, 0) != 0) {
        afterEscape();
        return false;
    }
    waitArmed = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    bool broken = breakArrived();
    if (!broken) call();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    waitArmed = 0;
    return !broken;
}

}  // namespace platform::linuxHost
