// The host's system calls, as the table that the requests call through.
#include "runtime/platform/posix/system_calls.h"

#include <cerrno>
#include <dirent.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::posix {
namespace {

// ::open is variadic, so its address does not fit the table's three-argument pointer; this wrapper
// gives it that fixed shape.
int openName(const char* name, int flags, mode_t mode) { return ::open(name, flags, mode); }

int openBelow(int directory, const char* name, int flags, mode_t mode)
{
    return ::openat(directory, name, flags, mode);
}

int openResolved(int directory, const char* name, open_how* how, std::size_t size)
{
    // syscall answers -1 with errno set, as the other entries do, so retryInterrupted works on it
    // too.
    return int(::syscall(SYS_openat2, directory, name, how, size));
}

ssize_t readEntries(int descriptor, void* buffer, std::size_t count)
{
    return ::getdents64(descriptor, buffer, count);
}

}  // namespace

SystemCalls hostSystemCalls()
{
    // The order must follow the members of SystemCalls: read and getdents64 have the same type, so
    // swapping them would still compile.
    return {openName, openBelow, openResolved, ::read, ::write, ::close, ::fstat, ::fstatat, readEntries};
}

SystemCalls systemCalls = hostSystemCalls();

void waitUntilReady(int descriptor, short events)
{
    struct pollfd waiting {descriptor, events, 0};
    retryInterrupted([&] { return ::poll(&waiting, 1, -1); });
}

bool isReady(int descriptor, short events)
{
    struct pollfd waiting {descriptor, events, 0};
    // With a timeout of 0 poll answers at once; a hang-up or error on the descriptor also counts
    // as ready.
    return retryInterrupted([&] { return ::poll(&waiting, 1, 0); }) != 0;
}

std::size_t writeEverything(int descriptor, const void* text, std::size_t length)
{
    const auto* next = static_cast<const char*>(text);
    std::size_t written = 0;
    while (written < length) {
        // After 4 of 10 bytes were taken, this asks for the 6 from offset 4.
        ssize_t put = systemCalls.write(descriptor, next + written, length - written);
        if (put > 0) {
            written += std::size_t(put);
        } else if (put == 0) {
            // A write that returns 0 leaves errno as it was, perhaps from an earlier EAGAIN.
            errno = 0;
            break;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            waitUntilReady(descriptor, POLLOUT);
        } else if (errno != EINTR) {
            // EINTR alone gets past this chain, and the loop repeats the same write.
            break;
        }
    }
    return written;
}

}  // namespace platform::posix
