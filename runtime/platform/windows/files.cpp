// File and device requests over Win32 handles. A disk file opened for reading is read ahead in
// large blocks, so a caller that asks for 128 bytes at a time costs one ReadFile per block; what
// is written to a created file or device is gathered and handed to the system in one WriteFile
// at the caller's flush.
#include "runtime/platform/system.h"
#include "runtime/platform/windows/breaks.h"
#include "runtime/platform/windows/error_numbers.h"
#include "runtime/platform/windows/wide_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <windows.h>

namespace platform {
namespace {

using windows::errorNumberFor;

constexpr std::size_t readAheadSize = 64 * 1024;
// A pass or a run of listing lines between two flushes fits whole, so that a flush is one
// WriteFile and a process ended from outside leaves whole passes and lines.
constexpr std::size_t gatherSize = 64 * 1024;

// The layer's own state for a handle it opened: the read-ahead of a disk file, or the text
// gathered for a created file or device. Fixed in number and allocated at the open, so that no
// transfer allocates.
struct HandleArea {
    Handle handle = noHandle;  // noHandle: the slot is free
    bool writing = false;
    bool device = false;
    bool readsEmpty = false;  // the file is one that this process is writing
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
    std::size_t start = 0;  // reading: the first unread byte
    std::size_t end = 0;    // reading: the end of what was read; writing: the gathered count
    unsigned char* data = nullptr;
};

constexpr std::size_t areaCount = 32;
HandleArea areas[areaCount];

HandleArea* areaOf(Handle handle)
{
    if (handle == noHandle) return nullptr;
    for (HandleArea& area : areas)
        if (area.handle == handle) return &area;
    return nullptr;
}

// A free slot with room of the given size; nullptr when every slot is taken (outOfMemory
// false) or when no memory is left (outOfMemory true).
HandleArea* newArea(Handle handle, std::size_t size, bool& outOfMemory)
{
    outOfMemory = false;
    for (HandleArea& area : areas) {
        if (area.handle != noHandle) continue;
        auto* data = static_cast<unsigned char*>(std::malloc(size));
        if (data == nullptr) {
            outOfMemory = true;
            return nullptr;
        }
        area = {};
        area.handle = handle;
        area.data = data;
        return &area;
    }
    return nullptr;
}

void releaseArea(HandleArea& area)
{
    std::free(area.data);
    area = {};
}

bool isDiskFile(HANDLE handle) { return ::GetFileType(handle) == FILE_TYPE_DISK; }

bool isFullDisk(DWORD code) { return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL; }

// Writes the whole text, continuing after a partial write. A full disk is a short count; a
// device that reports one took nothing: a write fault.
ErrorNumber writeAll(Handle handle, const unsigned char* text, std::size_t length, const HandleArea* area,
                     bool& allTaken)
{
    allTaken = true;
    while (length > 0) {
        DWORD piece = DWORD(std::min<std::size_t>(length, 1u << 30));
        DWORD put = 0;
        if (!::WriteFile(handle, text, piece, &put, nullptr)) {
            DWORD code = ::GetLastError();
            bool device = area != nullptr ? area->device : isCharacterDevice(handle);
            if (isFullDisk(code) && device) return error::writeFault;
            if (isFullDisk(code)) {
                allTaken = false;
                return 0;
            }
            return errorNumberFor(code);
        }
        if (put == 0) {
            allTaken = false;
            return 0;
        }
        text += put;
        length -= put;
    }
    return 0;
}

ErrorNumber handOver(HandleArea& area, bool& allTaken)
{
    std::size_t count = area.end;
    area.end = 0;
    return writeAll(area.handle, area.data, count, &area, allTaken);
}

// The one way a request opens a name: as UTF-16, the long form when it needs one; read and
// write sharing, so that other programs can read a file while it is written.
HANDLE openName(const char* name, DWORD access, DWORD disposition, DWORD& failure)
{
    // No name is no file, whatever the system would say of it.
    if (name[0] == '\0') {
        failure = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    static windows::WideName wide;
    windows::toWideName(name, wide);
    if (!wide.fits) {
        failure = ERROR_PATH_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = ::CreateFileW(wide.text, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    failure = handle == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
    return handle;
}

bool identify(HANDLE handle, HandleArea& area)
{
    BY_HANDLE_FILE_INFORMATION information {};
    if (!::GetFileInformationByHandle(handle, &information)) return false;
    area.volume = information.dwVolumeSerialNumber;
    area.indexHigh = information.nFileIndexHigh;
    area.indexLow = information.nFileIndexLow;
    return true;
}

bool beingWritten(HANDLE handle)
{
    HandleArea probe {};
    if (!identify(handle, probe)) return false;
    for (const HandleArea& area : areas)
        if (area.handle != noHandle && area.writing && !area.device && area.volume == probe.volume &&
            area.indexHigh == probe.indexHigh && area.indexLow == probe.indexLow)
            return true;
    return false;
}

}  // namespace

ErrorNumber createFile(const char* name, Handle& handle)
{
    DWORD failure = 0;
    HANDLE opened = openName(name, GENERIC_WRITE, CREATE_ALWAYS, failure);
    // A device such as NUL, or a pipe, cannot be created, only opened.
    if (opened == INVALID_HANDLE_VALUE && failure != ERROR_ACCESS_DENIED && failure != ERROR_PATH_NOT_FOUND &&
        failure != ERROR_FILE_NOT_FOUND)
        opened = openName(name, GENERIC_WRITE, OPEN_EXISTING, failure);
    if (opened == INVALID_HANDLE_VALUE) return errorNumberFor(failure);
    bool outOfMemory = false;
    HandleArea* area = newArea(opened, gatherSize, outOfMemory);
    if (outOfMemory) {
        ::CloseHandle(opened);
        return error::notEnoughMemory;
    }
    if (area != nullptr) {
        area->writing = true;
        area->device = !isDiskFile(opened);
        if (!area->device) identify(opened, *area);
    }
    handle = opened;
    return 0;
}

ErrorNumber openFile(const char* name, Handle& handle)
{
    DWORD failure = 0;
    HANDLE opened = openName(name, GENERIC_READ, OPEN_EXISTING, failure);
    if (opened == INVALID_HANDLE_VALUE) return errorNumberFor(failure);
    if (isDiskFile(opened)) {
        // A file that this process is writing was emptied when it was created, and reads so for
        // the whole run: otherwise it would read back what the run wrote, and feed itself.
        bool readsEmpty = beingWritten(opened);
        bool outOfMemory = false;
        HandleArea* area = newArea(opened, readsEmpty ? 1 : readAheadSize, outOfMemory);
        if (outOfMemory) {
            ::CloseHandle(opened);
            return error::notEnoughMemory;
        }
        if (area != nullptr) area->readsEmpty = readsEmpty;
    }
    handle = opened;
    return 0;
}

ErrorNumber readHandle(Handle handle, void* buffer, std::uint16_t count, std::uint16_t& countRead)
{
    countRead = 0;
    HandleArea* area = areaOf(handle);
    if (area != nullptr && area->readsEmpty) return 0;
    if (area != nullptr && !area->writing) {
        if (area->start == area->end) {
            DWORD got = 0;
            BOOL read = ::ReadFile(handle, area->data, DWORD(readAheadSize), &got, nullptr);
            area->start = 0;
            area->end = read ? got : 0;
            if (!read) return errorNumberFor(::GetLastError());
        }
        std::size_t available = std::min<std::size_t>(count, area->end - area->start);
        std::memcpy(buffer, area->data + area->start, available);
        area->start += available;
        countRead = std::uint16_t(available);
        return 0;
    }
    // A pipe or the console: what one read gives, and a break ends the wait for it.
    DWORD got = 0;
    windows::beginWaitingRead();
    BOOL read = windows::breakArrived() ? FALSE : ::ReadFile(handle, buffer, count, &got, nullptr);
    DWORD code = read ? 0 : ::GetLastError();
    windows::endWaitingRead();
    if (windows::breakArrived() && got == 0) {
        windows::raiseControlC();
        return 0;
    }
    if (read) {
        countRead = std::uint16_t(got);
        return 0;
    }
    // The other end of a pipe closed: the end of the input.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
    return errorNumberFor(code);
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
    ::CloseHandle(handle);
}

bool isCharacterDevice(Handle handle)
{
    ::SetLastError(NO_ERROR);
    DWORD type = ::GetFileType(handle);
    if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) return false;
    return type != FILE_TYPE_DISK;
}

}  // namespace platform
