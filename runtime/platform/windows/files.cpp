// File and device requests over Win32 handles; the transfers that both hosts share are in
// handle_areas.cpp, over the calls here.
#include "runtime/platform/handle_areas.h"
#include "runtime/platform/system.h"
#include "runtime/platform/windows/breaks.h"
#include "runtime/platform/windows/error_numbers.h"
#include "runtime/platform/windows/wide_text.h"

#include <algorithm>
#include <windows.h>

namespace platform {
namespace {

using windows::errorNumberFor;

bool isDiskFile(HANDLE handle) { return ::GetFileType(handle) == FILE_TYPE_DISK; }

bool isFullDisk(DWORD code) { return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL; }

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

areas::FileIdentity identityOf(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION information {};
    if (!::GetFileInformationByHandle(handle, &information)) return {};
    return {information.dwVolumeSerialNumber,
            std::uint64_t(information.nFileIndexHigh) << 32 | information.nFileIndexLow};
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
    bool device = !isDiskFile(opened);
    if (!areas::addWriting(opened, device, device ? areas::FileIdentity {} : identityOf(opened))) {
        ::CloseHandle(opened);
        return error::notEnoughMemory;
    }
    handle = opened;
    return 0;
}

ErrorNumber openFile(const char* name, Handle& handle)
{
    DWORD failure = 0;
    HANDLE opened = openName(name, GENERIC_READ, OPEN_EXISTING, failure);
    if (opened == INVALID_HANDLE_VALUE) return errorNumberFor(failure);
    if (isDiskFile(opened) && !areas::addReading(opened, identityOf(opened))) {
        ::CloseHandle(opened);
        return error::notEnoughMemory;
    }
    handle = opened;
    return 0;
}

ErrorNumber host::readBlock(Handle handle, void* buffer, std::size_t size, std::size_t& got)
{
    DWORD read = 0;
    BOOL done = ::ReadFile(handle, buffer, DWORD(size), &read, nullptr);
    got = done ? read : 0;
    return done ? 0 : errorNumberFor(::GetLastError());
}

// A pipe or the console: what one read gives, and a break ends the wait for it.
ErrorNumber host::readWaiting(Handle handle, void* buffer, std::uint16_t count, std::uint16_t& got)
{
    DWORD read = 0;
    windows::beginWaitingRead();
    BOOL done = windows::breakArrived() ? FALSE : ::ReadFile(handle, buffer, count, &read, nullptr);
    DWORD code = done ? 0 : ::GetLastError();
    windows::endWaitingRead();
    if (windows::breakArrived() && read == 0) {
        windows::raiseControlC();
        return 0;
    }
    if (done) {
        got = std::uint16_t(read);
        return 0;
    }
    // The other end of a pipe closed: the end of the input.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
    return errorNumberFor(code);
}

ErrorNumber host::writeAll(Handle handle, const unsigned char* text, std::size_t length, Kind kind, bool& allTaken)
{
    allTaken = true;
    while (length > 0) {
        DWORD piece = DWORD(std::min<std::size_t>(length, 1u << 30));
        DWORD put = 0;
        if (!::WriteFile(handle, text, piece, &put, nullptr)) {
            DWORD code = ::GetLastError();
            bool device = kind == Kind::unknown ? isCharacterDevice(handle) : kind == Kind::device;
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

void host::close(Handle handle) { ::CloseHandle(handle); }

bool isCharacterDevice(Handle handle)
{
    ::SetLastError(NO_ERROR);
    DWORD type = ::GetFileType(handle);
    if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) return false;
    return type != FILE_TYPE_DISK;
}

}  // namespace platform
