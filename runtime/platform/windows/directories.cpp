// Directories on Windows: FindFirstFileExW and FindNextFileW, in the order the file system
// gives. Reparse points are never followed: a directory symbolic link or a junction is no
// directory, so that no walk can loop through one; a volume mounted on a folder is listed, but not
// searched, since the walk stays on its drive. The helpers of the read-ahead read directories
// too: every reader has room of its own, and the table of mounted folders a lock.
#include "runtime/internal/lock.h"
#include "runtime/platform/host.h"
#include "runtime/platform/windows/drive.h"
#include "runtime/platform/windows/error_numbers.h"
#include "runtime/platform/windows/system_calls.h"
#include "runtime/platform/windows/wide_text.h"

#include <cstring>
#include <cwchar>
#include <new>
#include <string_view>
#include <windows.h>
#include <winioctl.h>

namespace platform {

struct host::DirectoryReader {
    HANDLE find = INVALID_HANDLE_VALUE;
    bool entryWaiting = false;  // data holds an entry not yet given
    WIN32_FIND_DATAW data {};
    char directory[1024];  // the searched directory with its "\", for the mounted volumes
    char name[1024];       // the entry's name in UTF-8
    windowsHost::WideName wide;
};

namespace {

using windowsHost::systemCalls;

// The folders where a search found a volume mounted: listed as directories, but not searched.
// Full, the table leaves further ones out of the listing.
constexpr std::size_t mountCount = 64;
Lock mountedLock;
char mountedFolders[mountCount][1024] GUARDED_BY(mountedLock);
std::size_t mountedCount GUARDED_BY(mountedLock) = 0;

// A reparse point that names another place (a symbolic link, a junction, a mounted volume),
// as opposed to one that only says how the folder's own content is kept. Wine shows a Unix
// symbolic link as a reparse point without a tag, which no Windows file system gives.
bool namesAnotherPlace(const WIN32_FIND_DATAW& data)
{
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
    return data.dwReserved0 == 0 || IsReparseTagNameSurrogate(data.dwReserved0);
}

// The reparse data of a junction or mounted folder, as the system's own header lays it out.
struct MountPointData {
    DWORD tag;
    WORD dataLength;
    WORD reserved;
    WORD substituteOffset;
    WORD substituteLength;
    WORD printOffset;
    WORD printLength;
    wchar_t names[1];
};

// True when the folder is a volume mounted there, not a junction to another folder. Its room is
// the table's lock's.
bool isMountedVolume(const char* path) REQUIRES(mountedLock)
{
    static windowsHost::WideName wide;
    windowsHost::toLiteralWideName(path, wide);
    if (!wide.fits) return false;
    HANDLE folder = ::CreateFileW(wide.text, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return false;
    alignas(DWORD) static unsigned char buffer[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
    DWORD got = 0;
    BOOL read = ::DeviceIoControl(folder, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer, sizeof buffer, &got, nullptr);
    ::CloseHandle(folder);
    const auto* data = reinterpret_cast<const MountPointData*>(buffer);
    if (!read || got < offsetof(MountPointData, names) || data->tag != IO_REPARSE_TAG_MOUNT_POINT) return false;
    std::wstring_view target(data->names + data->substituteOffset / sizeof(wchar_t),
                             data->substituteLength / sizeof(wchar_t));
    return target.substr(0, 11) == L"\\??\\Volume{";
}

bool sameFolder(std::string_view one, std::string_view other)
{
    if (one.size() != other.size()) return false;
    for (std::size_t index = 0; index < one.size(); ++index) {
        char a = one[index], b = other[index];
        if (a >= 'a' && a <= 'z') a = char(a - 'a' + 'A');
        if (b >= 'a' && b <= 'z') b = char(b - 'a' + 'A');
        if (a != b) return false;
    }
    return true;
}

bool isMountedFolder(std::string_view directory) REQUIRES(mountedLock)
{
    if (!directory.empty() && directory.back() == '\\') directory.remove_suffix(1);
    for (std::size_t index = 0; index < mountedCount; ++index)
        if (sameFolder(directory, mountedFolders[index])) return true;
    return false;
}

// The attributes the old system gave the entry; a folder that names another place is not a
// directory, unless a volume is mounted there.
std::uint8_t attributesOf(host::DirectoryReader& reader)
{
    const WIN32_FIND_DATAW& data = reader.data;
    std::uint8_t attributes = std::uint8_t(data.dwFileAttributes & 0x37);
    if ((attributes & attribute::directory) == 0 || !namesAnotherPlace(data)) return attributes;
    attributes &= std::uint8_t(~attribute::directory);
    if (data.dwReserved0 != IO_REPARSE_TAG_MOUNT_POINT) return attributes;
    char path[sizeof reader.directory + sizeof reader.name];
    std::size_t directoryLength = std::strlen(reader.directory);
    std::size_t nameLength = std::strlen(reader.name);
    std::memcpy(path, reader.directory, directoryLength);
    std::memcpy(path + directoryLength, reader.name, nameLength + 1);
    Holding held(mountedLock);
    if (mountedCount == mountCount || directoryLength + nameLength >= sizeof mountedFolders[0] || !isMountedVolume(path))
        return attributes;
    std::memcpy(mountedFolders[mountedCount++], path, directoryLength + nameLength + 1);
    return attributes | attribute::directory;
}

}  // namespace

ErrorNumber windowsHost::driveOf(const wchar_t* directory, std::uint8_t& drive)
{
    drive = 0;
    const wchar_t* path = directory;
    if (std::wcsncmp(path, L"\\\\?\\", 4) == 0) path += 4;
    wchar_t letter = path[0];
    if (letter >= L'a' && letter <= L'z') letter = wchar_t(letter - L'a' + L'A');
    if (letter < L'A' || letter > L'Z' || path[1] != L':') return error::invalidDrive;
    drive = std::uint8_t(letter - L'A');
    return 0;
}

ErrorNumber currentDrive(std::uint8_t& drive)
{
    static wchar_t directory[32768];
    if (::GetCurrentDirectoryW(32768, directory) == 0) directory[0] = L'\0';
    return windowsHost::driveOf(directory, drive);
}

host::DirectoryReader* host::newDirectoryReader() { return new (std::nothrow) DirectoryReader; }

// A find handle cannot be moved: a search goes on only from where it is.
host::DriveKeeps host::driveKeeps() { return {}; }

// Windows keeps no count of a folder's subfolders.
bool host::holdsNoDirectory(const char*) { return false; }
bool host::holdsNoDirectory(const DirectoryReader&) { return false; }

ErrorNumber host::seekDirectory(DirectoryReader&, std::uint64_t) { return error::readFault; }

void host::freeDirectoryReader(DirectoryReader* reader) { delete reader; }

// A path from the drive's root is one the walk built: "X:\a\b\*" in the "\\?\" form, which
// Windows takes as it stands. Other paths keep Windows' ordinary rules.
ErrorNumber host::openDirectory(DirectoryReader& reader, const char* path, bool fromRoot)
{
    std::size_t length = std::strlen(path), prefix = 0;
    if (fromRoot) {
        // Nothing changes the current directory: its drive is looked up once.
        static std::uint8_t drive = 0;
        static ErrorNumber driveFailure = currentDrive(drive);
        if (driveFailure != 0) return driveFailure;
        reader.directory[0] = char('A' + drive);
        reader.directory[1] = ':';
        reader.directory[2] = '\\';
        prefix = 3;
    }
    if (prefix + length + 2 >= sizeof reader.directory) return error::pathNotFound;
    std::memcpy(reader.directory + prefix, path, length);
    std::size_t end = prefix + length;
    if (length > 0) reader.directory[end++] = '\\';
    reader.directory[end] = '\0';
    {
        Holding held(mountedLock);
        if (fromRoot && isMountedFolder(std::string_view(reader.directory, end))) return error::pathNotFound;
    }
    reader.directory[end] = '*';
    reader.directory[end + 1] = '\0';
    if (fromRoot)
        windowsHost::toLiteralWideName(reader.directory, reader.wide);
    else
        windowsHost::toWideName(reader.directory, reader.wide);
    reader.directory[end] = '\0';
    if (!reader.wide.fits) return error::pathNotFound;
    reader.find = systemCalls.findFirstFile(reader.wide.text, FindExInfoBasic, &reader.data, FindExSearchNameMatch,
                                            nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (reader.find == INVALID_HANDLE_VALUE) {
        DWORD code = ::GetLastError();
        // No name matches: the search has nothing to give.
        return code == ERROR_FILE_NOT_FOUND ? error::noMoreFiles : windowsHost::errorNumberFor(code);
    }
    reader.entryWaiting = true;
    return 0;
}

ErrorNumber host::readEntry(DirectoryReader& reader, DirectoryEntry& entry)
{
    for (;;) {
        if (!reader.entryWaiting && !systemCalls.findNextFile(reader.find, &reader.data)) {
            DWORD code = ::GetLastError();
            return code == ERROR_NO_MORE_FILES ? error::noMoreFiles : windowsHost::errorNumberFor(code);
        }
        reader.entryWaiting = false;
        // A name that does not fit is left out; no walk takes one so long.
        std::size_t length =
            windowsHost::toUtf8(reader.data.cFileName, std::wcslen(reader.data.cFileName), reader.name, sizeof reader.name);
        if (length == 0) continue;
        entry.name = reader.name;
        entry.length = length;
        entry.attributes = attributesOf(reader);
        return 0;
    }
}

void host::closeDirectory(DirectoryReader& reader)
{
    if (reader.find != INVALID_HANDLE_VALUE) systemCalls.findClose(reader.find);
    reader.find = INVALID_HANDLE_VALUE;
}

}  // namespace platform
