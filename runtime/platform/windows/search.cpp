// The current drive and the directory search on Windows: FindFirstFileExW and FindNextFileW,
// in the order the file system gives. Reparse points are never followed: a directory symbolic
// link or a junction is no directory for the search, so that no walk can loop through one.
#include "runtime/platform/search_slots.h"
#include "runtime/platform/system.h"
#include "runtime/platform/windows/drive.h"
#include "runtime/platform/windows/error_numbers.h"
#include "runtime/platform/windows/wide_text.h"

#include <cstring>
#include <cwchar>
#include <string_view>
#include <windows.h>
#include <winioctl.h>

namespace platform {
namespace {

// A search in progress, in one of the slots of search_slots.h.
struct Search {
    bool live = false;
    HANDLE find = INVALID_HANDLE_VALUE;
    std::uint32_t generation = 0;
    std::uint16_t attributeMask = 0;
    bool entryWaiting = false;  // data holds an entry not yet looked at
    WIN32_FIND_DATAW data {};
    char directory[1024];  // the searched directory with its "\", for the mounted volumes
};

constexpr std::size_t searchCount = 8;
Search searches[searchCount];

SearchRecord* transferRecord = nullptr;

// The folders where a search found a volume mounted: listed as directories, but not searched,
// since the walk stays on its drive. Full, the table leaves further ones out of the listing.
constexpr std::size_t mountCount = 64;
char mountedFolders[mountCount][1024];
std::size_t mountedCount = 0;

void endSearch(Search& search)
{
    if (search.find != INVALID_HANDLE_VALUE) ::FindClose(search.find);
    search.find = INVALID_HANDLE_VALUE;
    search.live = false;
    search.generation = 0;
}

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

// True when the folder is a volume mounted there, not a junction to another folder.
bool isMountedVolume(const char* path)
{
    static windows::WideName wide;
    windows::toLiteralWideName(path, wide);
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

bool isMountedFolder(std::string_view directory)
{
    if (!directory.empty() && directory.back() == '\\') directory.remove_suffix(1);
    for (std::size_t index = 0; index < mountedCount; ++index)
        if (sameFolder(directory, mountedFolders[index])) return true;
    return false;
}

// The attributes the old system gave the entry; a folder that names another place is not a
// directory, unless a volume is mounted there.
std::uint8_t attributesOf(Search& search, const char* name)
{
    const WIN32_FIND_DATAW& data = search.data;
    std::uint8_t attributes = std::uint8_t(data.dwFileAttributes & 0x37);
    if ((attributes & attribute::directory) == 0 || !namesAnotherPlace(data)) return attributes;
    attributes &= std::uint8_t(~attribute::directory);
    if (data.dwReserved0 != IO_REPARSE_TAG_MOUNT_POINT || mountedCount == mountCount) return attributes;
    char path[sizeof search.directory + 768];
    std::size_t directoryLength = std::strlen(search.directory);
    std::size_t nameLength = std::strlen(name);
    std::memcpy(path, search.directory, directoryLength);
    std::memcpy(path + directoryLength, name, nameLength + 1);
    if (!isMountedVolume(path) || directoryLength + nameLength >= sizeof mountedFolders[0]) return attributes;
    std::memcpy(mountedFolders[mountedCount++], path, directoryLength + nameLength + 1);
    return attributes | attribute::directory;
}

// Fills the transfer record with the next entry that the mask admits.
ErrorNumber nextEntry(Search& search)
{
    for (;;) {
        if (!search.entryWaiting && !::FindNextFileW(search.find, &search.data)) {
            DWORD code = ::GetLastError();
            endSearch(search);
            return code == ERROR_NO_MORE_FILES ? error::noMoreFiles : windows::errorNumberFor(code);
        }
        search.entryWaiting = false;
        SearchRecord& record = *transferRecord;
        // A name longer than the record is cut; no walk takes one so long.
        std::size_t length = windows::toUtf8(search.data.cFileName, std::wcslen(search.data.cFileName), record.name,
                                             sizeof record.name);
        if (length == 0) continue;
        std::uint8_t attributes = attributesOf(search, record.name);
        if (slots::unfitName(record.name)) attributes |= attribute::system;
        if (!admitted(attributes, search.attributeMask)) continue;
        record.attribute = attributes;
        // Nothing reads the time, date or size.
        record.time = 0;
        record.date = 0;
        record.size = 0;
        return 0;
    }
}

}  // namespace

ErrorNumber windows::driveOf(const wchar_t* directory, std::uint8_t& drive)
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
    return windows::driveOf(directory, drive);
}

void setTransferRecord(SearchRecord& record) { transferRecord = &record; }

ErrorNumber findFirst(const char* pattern, std::uint16_t attributeMask)
{
    if (transferRecord == nullptr) return error::invalidHandle;
    // A record that still holds a live search starts over.
    if (Search* previous = slots::liveSearch(*transferRecord, searches)) endSearch(*previous);

    std::size_t slot = slots::freeSlot(searches);
    if (slot == searchCount) return error::tooManyOpenFiles;
    Search& search = searches[slot];

    // "\a\b\*.*" lies on the current drive.
    std::string_view path(pattern);
    std::size_t prefix = 0;
    if (!path.empty() && path[0] == '\\') {
        // Nothing changes the current directory: its drive is looked up once.
        static std::uint8_t drive = 0;
        static ErrorNumber driveFailure = currentDrive(drive);
        if (driveFailure != 0) return driveFailure;
        search.directory[0] = char('A' + drive);
        search.directory[1] = ':';
        prefix = 2;
    }
    std::size_t lastSeparator = path.find_last_of("\\/");
    std::size_t directoryLength = lastSeparator == path.npos ? 0 : lastSeparator + 1;
    if (prefix + path.size() >= sizeof search.directory) return error::pathNotFound;
    std::memcpy(search.directory + prefix, path.data(), path.size());
    search.directory[prefix + path.size()] = '\0';
    if (isMountedFolder(std::string_view(search.directory, prefix + directoryLength))) return error::pathNotFound;

    // A search from the drive's root is one the walk built: its folders' names are taken as they
    // stand. Other patterns keep Windows' ordinary rules.
    static windows::WideName wide;
    if (prefix > 0)
        windows::toLiteralWideName(search.directory, wide);
    else
        windows::toWideName(search.directory, wide);
    search.directory[prefix + directoryLength] = '\0';
    if (!wide.fits) return error::pathNotFound;
    search.find = ::FindFirstFileExW(wide.text, FindExInfoBasic, &search.data, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (search.find == INVALID_HANDLE_VALUE) {
        DWORD code = ::GetLastError();
        // No name matches: the search has nothing to give.
        return code == ERROR_FILE_NOT_FOUND ? error::noMoreFiles : windows::errorNumberFor(code);
    }
    search.entryWaiting = true;
    search.attributeMask = attributeMask;
    slots::startSearch(searches, slot, *transferRecord);
    return nextEntry(search);
}

ErrorNumber findNext()
{
    if (transferRecord == nullptr) return error::noMoreFiles;
    Search* search = slots::liveSearch(*transferRecord, searches);
    if (search == nullptr) return error::noMoreFiles;
    return nextEntry(*search);
}

}  // namespace platform
