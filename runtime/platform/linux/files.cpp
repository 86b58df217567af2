// Files and devices over Linux descriptors: opening, one read, one write, closing, and what a
// descriptor is (a device, a pipe).
#include "runtime/platform/host.h"
#include "runtime/platform/linux/error_numbers.h"
#include "runtime/platform/linux/system_calls.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

namespace platform {

Handle standardInputHandle = 0;
Handle standardOutputHandle = 1;

namespace {

using linuxHost::errorNumberFor;
using linuxHost::pathErrorFor;
using linuxHost::retryInterrupted;
using linuxHost::systemCalls;
using linuxHost::Transfer;

host::Kind kindOf(const struct stat& status)
{
    if (S_ISDIR(status.st_mode)) return host::Kind::directory;
    return S_ISREG(status.st_mode) ? host::Kind::file : host::Kind::device;
}

// The one way a request opens a name. Only an open of a FIFO waits (for its other end): a break
// ends that wait, also one that is pending when it would begin.
ErrorNumber openName(const char* name, int flags, host::OpenedFile& opened)
{
    auto open = [&] { return retryInterrupted([&] { return systemCalls.open(name, flags, 0666); }); };
    struct stat status {};
    bool mayWait = systemCalls.fstatat(AT_FDCWD, name, &status, 0) == 0 && S_ISFIFO(status.st_mode);
    int descriptor = -1;
    if (!mayWait)
        descriptor = open();
    else
        opened.endedByBreak = !linuxHost::waitUnlessBreak([&] { descriptor = open(); });
    if (descriptor < 0) return pathErrorFor(errno, name);
    if (systemCalls.fstat(descriptor, &status) != 0) {
        int failure = errno;
        systemCalls.close(descriptor);
        return errorNumberFor(failure, Transfer::other);
    }
    opened.handle = descriptor;
    opened.kind = kindOf(status);
    opened.identity = {std::uint64_t(status.st_dev), std::uint64_t(status.st_ino)};
    return 0;
}

}  // namespace

ErrorNumber host::create(const char* name, OpenedFile& opened)
{
    return openName(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, opened);
}

ErrorNumber host::open(const char* name, OpenedFile& opened)
{
    return openName(name, O_RDONLY | O_CLOEXEC | O_NOCTTY, opened);
}

// Never retried: after EINTR the descriptor is already gone on Linux.
void host::close(Handle handle) { systemCalls.close(int(handle)); }

bool host::isDevice(Handle handle)
{
    struct stat status {};
    if (systemCalls.fstat(int(handle), &status) != 0) return false;
    return !S_ISREG(status.st_mode);
}

bool host::isPipe(Handle handle)
{
    struct stat status {};
    return systemCalls.fstat(int(handle), &status) == 0 && S_ISFIFO(status.st_mode);
}

void host::moveToEnd(Handle handle) { systemCalls.lseek(int(handle), 0, SEEK_END); }

ErrorNumber host::readSome(Handle handle, void* buffer, std::size_t size, std::size_t& got)
{
    ssize_t read = retryInterrupted([&] { return systemCalls.read(int(handle), buffer, size); });
    got = read > 0 ? std::size_t(read) : 0;
    return read < 0 ? errorNumberFor(errno, Transfer::reading) : 0;
}

// When nothing is there yet the read waits, armed for a break; a read that does not wait (a
// device that always has data) lets a break wait for the next Console write.
ErrorNumber host::readWaiting(Handle handle, void* buffer, std::size_t size, std::size_t& got, bool& ended)
{
    int descriptor = int(handle);
    got = 0;
    ended = false;
    for (;;) {
        if (!linuxHost::isReady(descriptor, POLLIN) &&
            !linuxHost::waitUnlessBreak([&] { linuxHost::waitUntilReady(descriptor, POLLIN); })) {
            ended = true;
            return 0;
        }
        ssize_t read = systemCalls.read(descriptor, buffer, size);
        if (read >= 0) {
            got = std::size_t(read);
            return 0;
        }
        // Another reader took the input first, or someone made the descriptor non-blocking:
        // the wait begins again.
        if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
        if (errno != EINTR) return errorNumberFor(errno, Transfer::reading);
        if (breakArrived()) {
            ended = true;
            return 0;
        }
    }
}

host::Written host::writeSome(Handle handle, const void* text, std::size_t length)
{
    int descriptor = int(handle);
    for (;;) {
        ssize_t put = systemCalls.write(descriptor, text, length);
        if (put > 0) return {std::size_t(put), false, 0};
        if (put == 0) return {0, false, 0};
        int failure = errno;
        if (failure == EINTR) continue;
        if (failure == EAGAIN || failure == EWOULDBLOCK) {
            linuxHost::waitUntilReady(descriptor, POLLOUT);
            continue;
        }
        // A file grown to its size limit is as full as a full disk.
        if (failure == ENOSPC || failure == EDQUOT || failure == EFBIG) return {0, true, 0};
        return {0, false, errorNumberFor(failure, Transfer::writing)};
    }
}

Handle host::standardErrorHandle() { return 2; }

}  // namespace platform
