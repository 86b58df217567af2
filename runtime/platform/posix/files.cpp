// File and device requests over POSIX descriptors; the transfers that both hosts share are in
// handle_areas.cpp, over the calls here.
#include "runtime/platform/handle_areas.h"
#include "runtime/platform/posix/error_numbers.h"
#include "runtime/platform/posix/notifications.h"
#include "runtime/platform/posix/system_calls.h"
#include "runtime/platform/system.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

namespace platform {
namespace {

using posix::errorNumberFor;
using posix::pathErrorFor;
using posix::retryInterrupted;
using posix::systemCalls;
using posix::Transfer;

bool isDevice(const struct stat& status) { return !S_ISREG(status.st_mode); }

areas::FileIdentity identityOf(const struct stat& status)
{
    return {std::uint64_t(status.st_dev), std::uint64_t(status.st_ino)};
}

// The one way a request opens a name. Only an open of a FIFO waits (for its other end): a break
// ends that wait, also one that is pending when it would begin.
int openName(const char* name, int flags)
{
    auto open = [&] { return retryInterrupted([&] { return systemCalls.open(name, flags, 0666); }); };
    struct stat status {};
    bool mayWait = systemCalls.fstatat(AT_FDCWD, name, &status, 0) == 0 && S_ISFIFO(status.st_mode);
    if (!mayWait) return open();
    int descriptor = -1;
    if (!posix::waitUnlessBreak([&] { descriptor = open(); })) posix::raiseControlC();
    return descriptor;
}

}  // namespace

ErrorNumber createFile(const char* name, Handle& handle)
{
    int descriptor = openName(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) return pathErrorFor(errno, name);
    struct stat status {};
    if (systemCalls.fstat(descriptor, &status) != 0) {
        int failure = errno;
        systemCalls.close(descriptor);
        return errorNumberFor(failure, Transfer::other);
    }
    if (!areas::addWriting(descriptor, isDevice(status), identityOf(status))) {
        systemCalls.close(descriptor);
        return error::notEnoughMemory;
    }
    handle = descriptor;
    return 0;
}

ErrorNumber openFile(const char* name, Handle& handle)
{
    int descriptor = openName(name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) return pathErrorFor(errno, name);

    struct stat status {};
    if (systemCalls.fstat(descriptor, &status) != 0) {
        int failure = errno;
        systemCalls.close(descriptor);
        return errorNumberFor(failure, Transfer::other);
    }
    // Linux opens a directory for reading; the old system refused to.
    if (S_ISDIR(status.st_mode)) {
        systemCalls.close(descriptor);
        return error::accessDenied;
    }
    if (S_ISREG(status.st_mode) && !areas::addReading(descriptor, identityOf(status))) {
        systemCalls.close(descriptor);
        return error::notEnoughMemory;
    }
    handle = descriptor;
    return 0;
}

ErrorNumber host::readBlock(Handle handle, void* buffer, std::size_t size, std::size_t& got)
{
    ssize_t read = retryInterrupted([&] { return systemCalls.read(handle, buffer, size); });
    got = read > 0 ? std::size_t(read) : 0;
    return read < 0 ? errorNumberFor(errno, Transfer::reading) : 0;
}

// A pipe or a terminal: what one read gives. When nothing is there yet the read waits, and a
// break ends the wait, also one that is pending when it would begin; a read that does not wait
// (a device that always has data) lets a break wait for the next Console write.
ErrorNumber host::readWaiting(Handle handle, void* buffer, std::uint16_t count, std::uint16_t& got)
{
    for (;;) {
        if (!posix::isReady(handle, POLLIN) &&
            !posix::waitUnlessBreak([&] { posix::waitUntilReady(handle, POLLIN); })) {
            posix::raiseControlC();
            return 0;
        }
        ssize_t read = systemCalls.read(handle, buffer, count);
        if (read >= 0) {
            got = std::uint16_t(read);
            return 0;
        }
        // Another reader took the input first, or someone made the descriptor non-blocking:
        // the wait begins again.
        if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
        if (errno != EINTR) return errorNumberFor(errno, Transfer::reading);
        if (posix::breakArrived()) {
            posix::raiseControlC();
            return 0;
        }
    }
}

// A full disk (or a file grown to its size limit) is a short count; a device that reports a
// full disk took nothing: a write fault.
ErrorNumber host::writeAll(Handle handle, const unsigned char* text, std::size_t length, Kind kind, bool& allTaken)
{
    allTaken = posix::writeEverything(handle, text, length) == length;
    if (allTaken || errno == 0) return 0;
    int failure = errno;
    bool device = kind == Kind::unknown ? isCharacterDevice(handle) : kind == Kind::device;
    if (failure == ENOSPC && device) {
        allTaken = true;
        return error::writeFault;
    }
    if (failure == ENOSPC || failure == EDQUOT || failure == EFBIG) return 0;
    allTaken = true;
    return errorNumberFor(failure, Transfer::writing);
}

// Never retried: after EINTR the descriptor is already gone on Linux.
void host::close(Handle handle) { systemCalls.close(handle); }

bool isCharacterDevice(Handle handle)
{
    struct stat status {};
    if (systemCalls.fstat(handle, &status) != 0) return false;
    return isDevice(status);
}

}  // namespace platform
