// The file and device requests, over the host's few calls. A disk file opened for reading is read
// ahead in large blocks, so a caller that asks for 128 bytes at a time costs one system call per
// block; what is written to a created file or device is gathered and handed to the system in one
// write at the caller's flush, through the write loop (write_loop.h).
#include "runtime/platform/host.h"
#include "runtime/platform/system.h"
#include "runtime/platform/write_behind.h"
#include "runtime/platform/write_loop.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// A file is read in requests of this size into its handle's area, and its text taken from there.
constexpr std::size_t fileReadSize = 64 * 1024;
// A pass or a run of listing lines between two flushes fits whole, so that a flush is one
// write and a process ended from outside leaves whole passes and lines.
constexpr std::size_t gatherSize = 64 * 1024;

// Fixed in number and allocated at the open, so that no transfer allocates.
struct HandleArea {
    Handle handle = noHandle;  // noHandle: the slot is free
    bool writing = false;
    bool readsEmpty = false;  // the file is one that this process is writing
    bool behind = false;      // written behind the program by the platform's writer
    host::FileIdentity identity;
    unsigned char* data = nullptr;
    ReadBlock unread;          // reading: what was read and not yet taken, in data
    WriteBlock gathering;      // writing: what was gathered, in data, and whether to a device
};

constexpr std::size_t areaCount = 32;
HandleArea areaTable[areaCount];
// The area last looked up: a transfer's handle is most often the one before.
HandleArea* lastArea = nullptr;

HandleArea* areaOf(Handle handle)
{
    if (handle == noHandle) return nullptr;
    if (lastArea != nullptr && lastArea->handle == handle) return lastArea;
    for (HandleArea& area : areaTable)
        if (area.handle == handle) return lastArea = &area;
    return nullptr;
}

// A free slot with room of the given size, or nullptr when every slot is taken; false when no
// memory is left.
bool newArea(Handle handle, std::size_t size, HandleArea*& made)
{
    made = nullptr;
    for (HandleArea& area : areaTable) {
        if (area.handle != noHandle) continue;
        auto* data = static_cast<unsigned char*>(std::malloc(size));
        if (data == nullptr) return false;
        area = {};
        area.handle = handle;
        area.data = data;
        area.unread.data = data;
        made = &area;
        return true;
    }
    return true;
}

void releaseArea(HandleArea& area)
{
    std::free(area.data);
    area = {};
    lastArea = nullptr;
}

// True when the file is one that this process has created and is writing.
bool beingWritten(host::FileIdentity identity)
{
    for (const HandleArea& area : areaTable)
        if (area.handle != noHandle && area.writing && !area.gathering.device &&
            area.identity.volume == identity.volume && area.identity.index == identity.index)
            return true;
    return false;
}

// What is gathered goes to the system, or to the writer behind the program.
ErrorNumber passOn(HandleArea& area, const void* text, std::size_t count, bool& allTaken)
{
    if (area.behind) return writeBehind::pass(text, count, allTaken);
    return writeAll(area.handle, text, count, area.gathering.device ? Target::device : Target::file, allTaken);
}

ErrorNumber handOver(HandleArea& area, bool& allTaken)
{
    std::size_t count = area.gathering.gathered;
    area.gathering.gathered = 0;
    return passOn(area, area.data, count, allTaken);
}

bool addWriting(const host::OpenedFile& opened)
{
    HandleArea* area = nullptr;
    if (!newArea(opened.handle, gatherSize, area)) return false;
    if (area != nullptr) {
        area->writing = true;
        bool device = opened.kind == host::Kind::device;
        area->gathering = {area->data, 0, gatherSize, device};
        area->identity = opened.identity;
        area->behind = writeBehind::adopt(opened.handle, device ? Target::device : Target::file);
    }
    return true;
}

bool addReading(const host::OpenedFile& opened)
{
    // A file that this process is writing was emptied when it was created, and reads so for the
    // whole run: otherwise it would read back what the run wrote, and feed itself.
    bool readsEmpty = beingWritten(opened.identity);
    HandleArea* area = nullptr;
    if (!newArea(opened.handle, readsEmpty ? 1 : fileReadSize, area)) return false;
    if (area != nullptr) {
        area->readsEmpty = readsEmpty;
        area->identity = opened.identity;
    }
    return true;
}

// What a host's open answered; a break that ended its wait is the system's Ctrl-C notification,
// as one that ends a read's.
ErrorNumber opening(ErrorNumber failure, const host::OpenedFile& opened)
{
    if (opened.endedByBreak) raiseControlC();
    return failure;
}

}  // namespace

ErrorNumber createFile(const char* name, Handle& handle)
{
    // No name is no file, whatever the system would say of it.
    if (name[0] == '\0') return error::fileNotFound;
    host::OpenedFile opened;
    if (ErrorNumber failure = opening(host::create(name, opened), opened)) return failure;
    if (!addWriting(opened)) {
        host::close(opened.handle);
        return error::notEnoughMemory;
    }
    handle = opened.handle;
    return 0;
}

ErrorNumber openFile(const char* name, Handle& handle)
{
    if (name[0] == '\0') return error::fileNotFound;
    host::OpenedFile opened;
    if (ErrorNumber failure = opening(host::open(name, opened), opened)) return failure;
    // A host may open a directory for reading; the old system refused to.
    if (opened.kind == host::Kind::directory) {
        host::close(opened.handle);
        return error::accessDenied;
    }
    if (opened.kind == host::Kind::file && !addReading(opened)) {
        host::close(opened.handle);
        return error::notEnoughMemory;
    }
    handle = opened.handle;
    return 0;
}

ErrorNumber readHandle(Handle handle, void* buffer, std::uint16_t count, std::uint16_t& countRead)
{
    countRead = 0;
    HandleArea* area = areaOf(handle);
    if (area != nullptr && area->readsEmpty) return 0;
    if (area == nullptr || area->writing) {
        // A pipe or a device: what one read gives; a break that ends the wait for it is the
        // system's Ctrl-C notification.
        std::size_t got = 0;
        bool ended = false;
        ErrorNumber failure = host::readWaiting(handle, buffer, count, got, ended);
        if (ended) raiseControlC();
        countRead = std::uint16_t(got);
        return failure;
    }
    ReadBlock& unread = area->unread;
    if (unread.start == unread.end) {
        std::size_t got = 0;
        ErrorNumber failure = host::readSome(handle, area->data, fileReadSize, got);
        unread.start = 0;
        unread.end = got;
        if (failure != 0) return failure;
    }
    std::size_t available = std::min<std::size_t>(count, unread.end - unread.start);
    std::memcpy(buffer, unread.data + unread.start, available);
    unread.start += available;
    countRead = std::uint16_t(available);
    return 0;
}

ReadBlock* readBlockOf(Handle handle)
{
    HandleArea* area = areaOf(handle);
    return area != nullptr && !area->writing && !area->readsEmpty ? &area->unread : nullptr;
}

WriteBlock* writeBlockOf(Handle handle)
{
    HandleArea* area = areaOf(handle);
    return area != nullptr && area->writing && !area->behind ? &area->gathering : nullptr;
}

ErrorNumber writeHandle(Handle handle, const void* buffer, std::size_t count, bool& allTaken)
{
    allTaken = true;
    HandleArea* area = areaOf(handle);
    if (area == nullptr || !area->writing) return writeAll(handle, buffer, count, Target::unknown, allTaken);
    ErrorNumber failure = 0;
    if (area->gathering.gathered + count > gatherSize) failure = handOver(*area, allTaken);
    if (count > gatherSize) {
        bool rest = true;
        ErrorNumber later = passOn(*area, buffer, count, rest);
        allTaken = allTaken && rest;
        return later != 0 ? later : failure;
    }
    std::memcpy(area->data + area->gathering.gathered, buffer, count);
    area->gathering.gathered += count;
    return failure;
}

ErrorNumber flushHandle(Handle handle, bool& allTaken)
{
    allTaken = true;
    HandleArea* area = areaOf(handle);
    if (area == nullptr || !area->writing) return 0;
    // A flush that adds nothing answers with what the writer behind has met so far.
    if (area->gathering.gathered == 0) return area->behind ? writeBehind::pass(nullptr, 0, allTaken) : 0;
    return handOver(*area, allTaken);
}

ErrorNumber writeAndFlushHandle(Handle handle, const void* buffer, std::size_t count, bool& allTaken)
{
    allTaken = true;
    HandleArea* area = areaOf(handle);
    if (area == nullptr || !area->writing) return writeAll(handle, buffer, count, Target::unknown, allTaken);
    // Nothing gathered before it, or nothing to add: the same one write, without a copy.
    if (area->gathering.gathered == 0) return passOn(*area, buffer, count, allTaken);
    if (count == 0) return handOver(*area, allTaken);
    ErrorNumber failure = writeHandle(handle, buffer, count, allTaken);
    bool rest = true;
    ErrorNumber later = flushHandle(handle, rest);
    allTaken = allTaken && rest;
    return failure != 0 ? failure : later;
}

void closeHandle(Handle handle)
{
    if (HandleArea* area = areaOf(handle)) {
        bool ignored = true;
        if (area->writing && area->gathering.gathered > 0) handOver(*area, ignored);
        if (area->behind) writeBehind::close(handle);
        releaseArea(*area);
    }
    host::close(handle);
}

ErrorNumber finishWrites(bool& allTaken) { return writeBehind::finish(allTaken); }

bool isCharacterDevice(Handle handle) { return host::isDevice(handle); }

// The report and the Console without a screen take what they can: writing to them never fails.
// The report: into a file, after everything in it. Standard output may be the file a stream
// writes by a name of its own (/dev/stdout), at a position of its own.
void writeStandardOutput(const char* text, std::size_t length)
{
    if (!host::isDevice(standardOutputHandle)) host::moveToEnd(standardOutputHandle);
    bool ignored = true;
    writeAll(standardOutputHandle, text, length, Target::unknown, ignored);
}

void writeStandardError(const char* text, std::size_t length)
{
    bool ignored = true;
    writeAll(host::standardErrorHandle(), text, length, Target::unknown, ignored);
}

}  // namespace platform
