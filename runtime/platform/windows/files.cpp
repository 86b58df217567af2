// Files and devices over Win32 handles: opening, one read, one write, closing, and what a handle
// is (a device, a pipe).
#include "runtime/platform/host.h"
#include "runtime/platform/windows/breaks.h"
#include "runtime/platform/windows/error_numbers.h"
#include "runtime/platform/windows/system_calls.h"
#include "runtime/platform/windows/wide_text.h"

#include <algorithm>
#include <windows.h>

namespace platform {

// Looked up when the process starts.
Handle standardInputHandle = noHandle;
Handle standardOutputHandle = noHandle;

namespace {

using windowsHost::errorNumberFor;
using windowsHost::systemCalls;
using windowsHost::toHandle;
using windowsHost::toWindowsHandle;

bool isFullDisk(DWORD code) { return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL; }

// The one way a request opens a name: as UTF-16, the long form when it needs one; read and
// write sharing, so that other programs can read a file while it is written.
HANDLE openName(const char* name, DWORD access, DWORD disposition, DWORD& failure)
{
    static windowsHost::WideName wide;
    windowsHost::toWideName(name, wide);
    if (!wide.fits) {
        failure = ERROR_PATH_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = systemCalls.createFile(wide.text, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                                           FILE_ATTRIBUTE_NORMAL, nullptr);
    failure = handle == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
    return handle;
}

ErrorNumber describe(HANDLE handle, host::OpenedFile& opened)
{
    opened.handle = toHandle(handle);
    opened.kind = systemCalls.getFileType(handle) == FILE_TYPE_DISK ? host::Kind::file : host::Kind::device;
    BY_HANDLE_FILE_INFORMATION information {};
    if (opened.kind == host::Kind::file && ::GetFileInformationByHandle(handle, &information))
        opened.identity = {information.dwVolumeSerialNumber,
                           std::uint64_t(information.nFileIndexHigh) << 32 | information.nFileIndexLow};
    return 0;
}

}  // namespace

ErrorNumber host::create(const char* name, OpenedFile& opened)
{
    DWORD failure = 0;
    HANDLE handle = openName(name, GENERIC_WRITE, CREATE_ALWAYS, failure);
    // A device such as NUL, or a pipe, cannot be created, only opened.
    if (handle == INVALID_HANDLE_VALUE && failure != ERROR_ACCESS_DENIED && failure != ERROR_PATH_NOT_FOUND &&
        failure != ERROR_FILE_NOT_FOUND)
        handle = openName(name, GENERIC_WRITE, OPEN_EXISTING, failure);
    if (handle == INVALID_HANDLE_VALUE) return errorNumberFor(failure);
    return describe(handle, opened);
}

// Windows does not open a folder as a file: that is access denied, as on the old system.
ErrorNumber host::open(const char* name, OpenedFile& opened)
{
    DWORD failure = 0;
    HANDLE handle = openName(name, GENERIC_READ, OPEN_EXISTING, failure);
    if (handle == INVALID_HANDLE_VALUE) return errorNumberFor(failure);
    return describe(handle, opened);
}

void host::close(Handle handle) { systemCalls.closeHandle(toWindowsHandle(handle)); }

bool host::isDevice(Handle handle)
{
    ::SetLastError(NO_ERROR);
    DWORD type = systemCalls.getFileType(toWindowsHandle(handle));
    if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) return false;
    return type != FILE_TYPE_DISK;
}

bool host::isPipe(Handle handle) { return systemCalls.getFileType(toWindowsHandle(handle)) == FILE_TYPE_PIPE; }

void host::moveToEnd(Handle handle)
{
    LARGE_INTEGER none {};
    ::SetFilePointerEx(toWindowsHandle(handle), none, nullptr, FILE_END);
}

ErrorNumber host::readSome(Handle handle, void* buffer, std::size_t size, std::size_t& got)
{
    DWORD read = 0;
    BOOL done = systemCalls.readFile(toWindowsHandle(handle), buffer, DWORD(size), &read, nullptr);
    got = done ? read : 0;
    return done ? 0 : errorNumberFor(::GetLastError());
}

// A pipe or the console: what one read gives, and a break ends the wait for it (the break's
// handler cancels the read, or finds the break noted before the read began).
ErrorNumber host::readWaiting(Handle handle, void* buffer, std::size_t size, std::size_t& got, bool& ended)
{
    DWORD read = 0;
    got = 0;
    windowsHost::beginWaitingRead();
    BOOL done = breakArrived() ? FALSE : systemCalls.readFile(toWindowsHandle(handle), buffer, DWORD(size), &read, nullptr);
    DWORD code = done ? 0 : ::GetLastError();
    windowsHost::endWaitingRead();
    ended = breakArrived() && read == 0;
    if (ended) return 0;
    if (done) {
        got = read;
        return 0;
    }
    // The other end of a pipe closed: the end of the input.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
    return errorNumberFor(code);
}

host::Written host::writeSome(Handle handle, const void* text, std::size_t length)
{
    DWORD piece = DWORD(std::min<std::size_t>(length, 1u << 30));
    DWORD put = 0;
    if (systemCalls.writeFile(toWindowsHandle(handle), text, piece, &put, nullptr)) return {put, false, 0};
    DWORD code = ::GetLastError();
    if (isFullDisk(code)) return {0, true, 0};
    return {0, false, errorNumberFor(code)};
}

Handle host::standardErrorHandle() { return toHandle(::GetStdHandle(STD_ERROR_HANDLE)); }

}  // namespace platform
