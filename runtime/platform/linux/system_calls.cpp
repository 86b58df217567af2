// The host's system calls, as the table that the requests call through, and the waits.
#include "runtime/platform/linux/system_calls.h"

#include <cerrno>
#include <dirent.h>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::linuxHost {
namespace {

int openName(const char* name, int flags, mode_t mode) { return ::open(name, flags, mode); }

int openBelow(int directory, const char* name, int flags, mode_t mode)
{
    return ::openat(directory, name, flags, mode);
}

int openResolved(int directory, const char* name, open_how* how, std::size_t size)
{
    return int(::syscall(SYS_openat2, directory, name, how, size));
}

ssize_t readEntries(int descriptor, void* buffer, std::size_t count)
{
    return ::getdents64(descriptor, buffer, count);
}

// Constant-initialized, so that the table is whole before any other static initialization runs.
constexpr SystemCalls hostCalls {openName, openBelow, openResolved, ::read, ::write, ::close,
                                 ::fstat, ::fstatat, readEntries, ::lseek, ::statx};

}  // namespace

SystemCalls hostSystemCalls() { return hostCalls; }

SystemCalls systemCalls = hostCalls;

void waitUntilReady(int descriptor, short events)
{
    struct pollfd waiting {descriptor, events, 0};
    retryInterrupted([&] { return ::poll(&waiting, 1, -1); });
}

bool isReady(int descriptor, short events)
{
    struct pollfd waiting {descriptor, events, 0};
    return retryInterrupted([&] { return ::poll(&waiting, 1, 0); }) != 0;
}

sigjmp_buf waitEscape;
volatile std::sig_atomic_t waitArmed = 0;

// The handler's jump left the break blocked, as it is while its handler runs.
void afterEscape()
{
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    ::pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
}

}  // namespace platform::linuxHost
