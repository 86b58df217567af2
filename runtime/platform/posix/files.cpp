// File and device requests over POSIX descriptors. A regular file opened for reading is read
// ahead in large blocks, so a caller that asks for 128 bytes at a time costs one system call per
// block; what is written to a created file or device is gathered and handed to the system in one
// write at the caller's flush.
#include "runtime/platform/posix/error_numbers.h"
#include "runtime/platform/posix/notifications.h"
#include "runtime/platform/posix/system_calls.h"
#include "runtime/platform/system.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace platform {
namespace {

using posix::errorNumberFor;
using posix::OnBreak;
using posix::pathErrorFor;
using posix::retryInterrupted;
using posix::systemCalls;
using posix::Transfer;

constexpr std::size_t readAheadSize = 64 * 1024;
// A pass or a run of listing lines between two flushes fits whole, so that a flush is one
// write and a process killed from outside leaves whole passes and lines.
constexpr std::size_t gatherSize = 64 * 1024;

// The layer's own state for a handle it opened: the read-ahead of a regular file, or the text
// gathered for a created file or device. Fixed in number and allocated at the open, so that no
// transfer allocates.
struct HandleArea {
    Handle handle = -1;  // -1: the slot is free
    bool writing = false;
    bool device = false;
    bool readsEmpty = false;  // the file is one that this process is writing
    dev_t fileDevice = 0;
    ino_t fileNode = 0;
    std::size_t start = 0;  // reading: the first unread byte
    std::size_t end = 0;    // reading: the end of what was read; writing: the gathered count
    unsigned char* data = nullptr;
};

constexpr std::size_t areaCount = 32;
HandleArea areas[areaCount];
// Every read and write looks its handle's area up: directly for the usual small descriptors.
constexpr int directlyIndexed = 256;
HandleArea* areaOfDescriptor[directlyIndexed];

HandleArea* areaOf(Handle handle)
{
    if (handle < 0) return nullptr;
    if (handle < directlyIndexed) return areaOfDescriptor[handle];
    for (HandleArea& area : areas)
        if (area.handle == handle) return &area;
    return nullptr;
}

// A free slot with room of the given size; nullptr when every slot is taken or no memory is
// left (errno ENOMEM then).
HandleArea* newArea(Handle handle, std::size_t size)
{
    for (HandleArea& area : areas) {
        if (area.handle >= 0) continue;
        auto* data = static_cast<unsigned char*>(std::malloc(size));
        if (data == nullptr) {
            errno = ENOMEM;
            return nullptr;
        }
        area = {};
        area.handle = handle;
        area.data = data;
        if (handle < directlyIndexed) areaOfDescriptor[handle] = &area;
        return &area;
    }
    errno = 0;
    return nullptr;
}

void releaseArea(HandleArea& area)
{
    if (area.handle < directlyIndexed) areaOfDescriptor[area.handle] = nullptr;
    std::free(area.data);
    area = {};
}

bool isDevice(const struct stat& status) { return !S_ISREG(status.st_mode); }

// Writes the whole text, continuing after a partial write. A full disk (or a file grown to its
// size limit) is a short count; a device that reports a full disk took nothing: a write fault.
ErrorNumber writeAll(Handle handle, const unsigned char* text, std::size_t length, const HandleArea* area,
                     bool& allTaken)
{
    allTaken = true;
    while (length > 0) {
        ssize_t put = retryInterrupted(OnBreak::resume, [&] { return systemCalls.write(handle, text, length); });
        if (put < 0) {
            int failure = errno;
            bool device = area != nullptr ? area->device : isCharacterDevice(handle);
            if (failure == ENOSPC && device) return error::writeFault;
            if (failure == ENOSPC || failure == EDQUOT || failure == EFBIG) {
                allTaken = false;
                return 0;
            }
            return errorNumberFor(failure, Transfer::writing);
        }
        if (put == 0) {
            allTaken = false;
            return 0;
        }
        text += put;
        length -= std::size_t(put);
    }
    return 0;
}

ErrorNumber handOver(HandleArea& area, bool& allTaken)
{
    std::size_t count = area.end;
    area.end = 0;
    return writeAll(area.handle, area.data, count, &area, allTaken);
}

// The one way a request opens a name: a break while the open waits (a FIFO with no other end)
// is the system's Ctrl-C notification.
int openName(const char* name, int flags)
{
    int descriptor = retryInterrupted(OnBreak::endWait, [&] { return systemCalls.open(name, flags, 0666); });
    if (descriptor < 0 && errno == EINTR) posix::raiseControlC();
    return descriptor;
}

bool beingWritten(const struct stat& status)
{
    for (const HandleArea& area : areas)
        if (area.handle >= 0 && area.writing && !area.device && area.fileDevice == status.st_dev &&
            area.fileNode == status.st_ino)
            return true;
    return false;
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
    HandleArea* area = newArea(descriptor, gatherSize);
    if (area == nullptr && errno == ENOMEM) {
        systemCalls.close(descriptor);
        return error::notEnoughMemory;
    }
    if (area != nullptr) {
        area->writing = true;
        area->device = isDevice(status);
        area->fileDevice = status.st_dev;
        area->fileNode = status.st_ino;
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
    // A file that this process is writing was emptied when it was created, and reads so for the
    // whole run: otherwise it would read back what the run wrote, and feed itself.
    bool readsEmpty = S_ISREG(status.st_mode) && beingWritten(status);
    if (S_ISREG(status.st_mode)) {
        HandleArea* area = newArea(descriptor, readsEmpty ? 1 : readAheadSize);
        if (area == nullptr && errno == ENOMEM) {
            systemCalls.close(descriptor);
            return error::notEnoughMemory;
        }
        if (area != nullptr) area->readsEmpty = readsEmpty;
    }
    handle = descriptor;
    return 0;
}

ErrorNumber readHandle(Handle handle, void* buffer, std::uint16_t count, std::uint16_t& countRead)
{
    countRead = 0;
    HandleArea* area = areaOf(handle);
    if (area != nullptr && area->readsEmpty) return 0;
    if (area != nullptr && !area->writing) {
        if (area->start == area->end) {
            ssize_t got = retryInterrupted(OnBreak::resume,
                                           [&] { return systemCalls.read(handle, area->data, readAheadSize); });
            area->start = 0;
            area->end = got > 0 ? std::size_t(got) : 0;
            if (got < 0) return errorNumberFor(errno, Transfer::reading);
        }
        std::size_t available = std::min<std::size_t>(count, area->end - area->start);
        std::memcpy(buffer, area->data + area->start, available);
        area->start += available;
        countRead = std::uint16_t(available);
        return 0;
    }
    // A pipe or a terminal: what one read gives, and a break ends the wait for it.
    ssize_t got = retryInterrupted(OnBreak::endWait, [&] { return systemCalls.read(handle, buffer, count); });
    if (got >= 0) {
        countRead = std::uint16_t(got);
        return 0;
    }
    if (errno != EINTR) return errorNumberFor(errno, Transfer::reading);
    posix::raiseControlC();
    return 0;
}

ErrorNumber writeHandle(Handle handle, const void* buffer, std::size_t count, bool& allTaken)
{
    allTaken = true;
    const auto* text = static_cast<const unsigned char*>(buffer);
    HandleArea* area = areaOf(handle);
    if (area == nullptr || !area->writing) return writeAll(handle, text, count, nullptr, allTaken);
    ErrorNumber failure = 0;
    if (area->end + count > gatherSize) failure = handOver(*area, allTaken);
    if (count > gatherSize) {
        bool rest = true;
        ErrorNumber later = writeAll(handle, text, count, area, rest);
        allTaken = allTaken && rest;
        return later != 0 ? later : failure;
    }
    std::memcpy(area->data + area->end, text, count);
    area->end += count;
    return failure;
}

ErrorNumber flushHandle(Handle handle, bool& allTaken)
{
    allTaken = true;
    HandleArea* area = areaOf(handle);
    if (area == nullptr || !area->writing || area->end == 0) return 0;
    return handOver(*area, allTaken);
}

void closeHandle(Handle handle)
{
    if (HandleArea* area = areaOf(handle)) {
        bool ignored = true;
        if (area->writing && area->end > 0) handOver(*area, ignored);
        releaseArea(*area);
    }
    // Never retried: after EINTR the descriptor is already gone on Linux.
    systemCalls.close(handle);
}

bool isCharacterDevice(Handle handle)
{
    struct stat status {};
    if (systemCalls.fstat(handle, &status) != 0) return false;
    return isDevice(status);
}

}  // namespace platform
