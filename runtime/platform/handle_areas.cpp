// The transfers that both hosts share. A disk file opened for reading is read ahead in large
// blocks, so a caller that asks for 128 bytes at a time costs one system call per block; what
// is written to a created file or device is gathered and handed to the system in one write at
// the caller's flush.
#include "runtime/platform/handle_areas.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace platform {
namespace {

constexpr std::size_t readAheadSize = 64 * 1024;
// A pass or a run of listing lines between two flushes fits whole, so that a flush is one
// write and a process ended from outside leaves whole passes and lines.
constexpr std::size_t gatherSize = 64 * 1024;

// Fixed in number and allocated at the open, so that no transfer allocates.
struct HandleArea {
    Handle handle = noHandle;  // noHandle: the slot is free
    bool writing = false;
    bool device = false;
    bool readsEmpty = false;  // the file is one that this process is writing
    areas::FileIdentity identity;
    std::size_t start = 0;  // reading: the first unread byte
    std::size_t end = 0;    // reading: the end of what was read; writing: the gathered count
    unsigned char* data = nullptr;
};

constexpr std::size_t areaCount = 32;
HandleArea areaTable[areaCount];

// Every transfer looks its handle's area up: directly, by the handle's value, as a rule (the
// system hands out small descriptors, and handles that are multiples of four).
constexpr std::size_t bucketCount = 256;
HandleArea* areaByBucket[bucketCount];

template <typename HostHandle>
std::size_t bucketOf(HostHandle handle)
{
    if constexpr (std::is_pointer_v<HostHandle>)
        return (reinterpret_cast<std::uintptr_t>(handle) >> 2) % bucketCount;
    else
        return std::size_t(handle) % bucketCount;
}

HandleArea* areaOf(Handle handle)
{
    if (handle == noHandle) return nullptr;
    HandleArea* direct = areaByBucket[bucketOf(handle)];
    if (direct != nullptr && direct->handle == handle) return direct;
    for (HandleArea& area : areaTable)
        if (area.handle == handle) return &area;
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
        HandleArea*& bucket = areaByBucket[bucketOf(handle)];
        if (bucket == nullptr) bucket = &area;
        made = &area;
        return true;
    }
    return true;
}

void releaseArea(HandleArea& area)
{
    HandleArea*& bucket = areaByBucket[bucketOf(area.handle)];
    if (bucket == &area) bucket = nullptr;
    std::free(area.data);
    area = {};
}

ErrorNumber handOver(HandleArea& area, bool& allTaken)
{
    std::size_t count = area.end;
    area.end = 0;
    return host::writeAll(area.handle, area.data, count, area.device ? host::Kind::device : host::Kind::file, allTaken);
}

// True when the file is one that this process has created and is writing.
bool beingWritten(areas::FileIdentity identity)
{
    for (const HandleArea& area : areaTable)
        if (area.handle != noHandle && area.writing && !area.device && area.identity.volume == identity.volume &&
            area.identity.index == identity.index)
            return true;
    return false;
}

}  // namespace

bool areas::addWriting(Handle handle, bool device, FileIdentity identity)
{
    HandleArea* area = nullptr;
    if (!newArea(handle, gatherSize, area)) return false;
    if (area != nullptr) {
        area->writing = true;
        area->device = device;
        area->identity = identity;
    }
    return true;
}

bool areas::addReading(Handle handle, FileIdentity identity)
{
    // A file that this process is writing was emptied when it was created, and reads so for the
    // whole run: otherwise it would read back what the run wrote, and feed itself.
    bool readsEmpty = beingWritten(identity);
    HandleArea* area = nullptr;
    if (!newArea(handle, readsEmpty ? 1 : readAheadSize, area)) return false;
    if (area != nullptr) {
        area->readsEmpty = readsEmpty;
        area->identity = identity;
    }
    return true;
}

ErrorNumber readHandle(Handle handle, void* buffer, std::uint16_t count, std::uint16_t& countRead)
{
    countRead = 0;
    HandleArea* area = areaOf(handle);
    if (area != nullptr && area->readsEmpty) return 0;
    if (area == nullptr || area->writing) return host::readWaiting(handle, buffer, count, countRead);
    if (area->start == area->end) {
        std::size_t got = 0;
        ErrorNumber failure = host::readBlock(handle, area->data, readAheadSize, got);
        area->start = 0;
        area->end = got;
        if (failure != 0) return failure;
    }
    std::size_t available = std::min<std::size_t>(count, area->end - area->start);
    std::memcpy(buffer, area->data + area->start, available);
    area->start += available;
    countRead = std::uint16_t(available);
    return 0;
}

ErrorNumber writeHandle(Handle handle, const void* buffer, std::size_t count, bool& allTaken)
{
    allTaken = true;
    const auto* text = static_cast<const unsigned char*>(buffer);
    HandleArea* area = areaOf(handle);
    if (area == nullptr || !area->writing) return host::writeAll(handle, text, count, host::Kind::unknown, allTaken);
    ErrorNumber failure = 0;
    if (area->end + count > gatherSize) failure = handOver(*area, allTaken);
    if (count > gatherSize) {
        bool rest = true;
        ErrorNumber later =
            host::writeAll(handle, text, count, area->device ? host::Kind::device : host::Kind::file, rest);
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
    host::close(handle);
}

}  // namespace platform
