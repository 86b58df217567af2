// File and device requests over POSIX descriptors. Regular files opened for reading are read
// ahead in large blocks, so a caller that asks for 128 bytes at a time costs one system call
// per block, not one per 128 bytes.
#include "runtime/platform/posix/error_numbers.h"
#include "runtime/platform/posix/notifications.h"
#include "runtime/platform/system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

using posix::errorNumberFor;
using posix::pathErrorFor;
using posix::Transfer;

constexpr std::size_t readAheadSize = 64 * 1024;

struct ReadAhead {
    std::size_t start = 0;
    std::size_t end = 0;
    unsigned char data[readAheadSize];
};

// Indexed by descriptor; empty for descriptors that are not regular files open for reading.
std::vector<std::unique_ptr<ReadAhead>> readAheads;

ReadAhead* readAheadOf(Handle handle)
{
    if (handle < 0 || std::size_t(handle) >= readAheads.size()) return nullptr;
    return readAheads[std::size_t(handle)].get();
}

// A read of a pipe or a terminal waits for input; a break ends the wait.
ErrorNumber readSome(Handle handle, void* buffer, std::size_t count, std::size_t& countRead,
                     bool& interruptedByBreak)
{
    interruptedByBreak = false;
    for (;;) {
        ssize_t got = ::read(handle, buffer, count);
        if (got >= 0) {
            countRead = std::size_t(got);
            return 0;
        }
        if (errno != EINTR) return errorNumberFor(errno, Transfer::reading);
        if (posix::breakArrived()) {
            interruptedByBreak = true;
            countRead = 0;
            return 0;
        }
    }
}

}  // namespace

ErrorNumber createFile(const char* name, Handle& handle)
{
    int descriptor;
    do {
        descriptor = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return pathErrorFor(errno, name);
    handle = descriptor;
    return 0;
}

ErrorNumber openFile(const char* name, Handle& handle)
{
    int descriptor;
    do {
        descriptor = ::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return pathErrorFor(errno, name);

    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        int failure = errno;
        ::close(descriptor);
        return errorNumberFor(failure, Transfer::other);
    }
    // Linux opens a directory for reading; the old system refused to.
    if (S_ISDIR(status.st_mode)) {
        ::close(descriptor);
        return error::accessDenied;
    }
    if (std::size_t(descriptor) < readAheads.size()) readAheads[std::size_t(descriptor)].reset();
    if (S_ISREG(status.st_mode)) {
        if (std::size_t(descriptor) >= readAheads.size()) readAheads.resize(std::size_t(descriptor) + 1);
        auto& slot = readAheads[std::size_t(descriptor)];
        slot.reset(new (std::nothrow) ReadAhead);
        if (!slot) {
            ::close(descriptor);
            return error::notEnoughMemory;
        }
    }
    handle = descriptor;
    return 0;
}

ErrorNumber readHandle(Handle handle, void* buffer, std::uint16_t count, std::uint16_t& countRead)
{
    countRead = 0;
    std::size_t got = 0;
    bool interrupted = false;
    ErrorNumber failure = 0;
    if (ReadAhead* ahead = readAheadOf(handle)) {
        if (ahead->start == ahead->end) {
            failure = readSome(handle, ahead->data, readAheadSize, got, interrupted);
            ahead->start = 0;
            ahead->end = failure == 0 && !interrupted ? got : 0;
        }
        std::size_t available = std::min<std::size_t>(count, ahead->end - ahead->start);
        std::memcpy(buffer, ahead->data + ahead->start, available);
        ahead->start += available;
        countRead = std::uint16_t(available);
    } else {
        failure = readSome(handle, buffer, count, got, interrupted);
        countRead = std::uint16_t(got);
    }
    // A break while the read waited for input is the system's own Ctrl-C notification.
    if (interrupted) posix::raiseControlC();
    return failure;
}

ErrorNumber writeHandle(Handle handle, const void* buffer, std::uint16_t count,
                        std::uint16_t& countWritten)
{
    const char* next = static_cast<const char*>(buffer);
    std::size_t left = count;
    countWritten = 0;
    while (left > 0) {
        ssize_t put = ::write(handle, next, left);
        if (put < 0) {
            if (errno == EINTR) continue;
            // A full disk shows as a short count; the caller decides whether that is an error.
            if (errno == ENOSPC || errno == EDQUOT) return 0;
            return errorNumberFor(errno, Transfer::writing);
        }
        next += put;
        left -= std::size_t(put);
        countWritten = std::uint16_t(countWritten + put);
    }
    return 0;
}

void closeHandle(Handle handle)
{
    if (handle >= 0 && std::size_t(handle) < readAheads.size()) readAheads[std::size_t(handle)].reset();
    // Never retried: after EINTR the descriptor is already gone on Linux.
    ::close(handle);
}

bool isCharacterDevice(Handle handle)
{
    struct stat status {};
    if (::fstat(handle, &status) != 0) return false;
    return !S_ISREG(status.st_mode);
}

}  // namespace platform
