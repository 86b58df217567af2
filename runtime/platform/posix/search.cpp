// The current drive and the directory search on POSIX. The drive is the filesystem that holds
// the current directory; its root "\" is the top directory of that filesystem on the way from
// "/" down to the current directory. Patterns are old-style paths from that root.
#include "runtime/platform/posix/error_numbers.h"
#include "runtime/platform/posix/system_calls.h"
#include "runtime/platform/system.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <linux/openat2.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

struct DriveRoot {
    int descriptor = -1;
    dev_t device = 0;
    int failure = 0;  // errno of a root that could not be opened
};

// Goes up from the current directory while the parent lies on the same filesystem.
DriveRoot findDriveRoot()
{
    DriveRoot root;
    int current = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (current < 0) {
        root.failure = errno;
        return root;
    }
    struct stat here {};
    if (::fstat(current, &here) != 0) {
        ::close(current);
        return root;
    }
    for (;;) {
        int parent = ::openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat above {};
        if (parent < 0 || ::fstat(parent, &above) != 0 || above.st_dev != here.st_dev ||
            above.st_ino == here.st_ino) {
            if (parent >= 0) ::close(parent);
            break;
        }
        ::close(current);
        current = parent;
        here = above;
    }
    root.descriptor = current;
    root.device = here.st_dev;
    return root;
}

const DriveRoot& driveRoot()
{
    static const DriveRoot root = findDriveRoot();
    return root;
}

bool openat2Unavailable = false;

// The fallback where openat2 is missing or refused (old kernels, sandboxes): one step at a time
// from the base, each step refused if it is a symbolic link or lies on another filesystem, so
// that it is as safe as openat2's own resolution. ".." is never a step: it could lead out.
int openStepByStep(int base, const char* path, dev_t device)
{
    int current = posix::retryInterrupted(posix::OnBreak::resume, [&] {
        return posix::systemCalls.openat(base, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    });
    while (current >= 0) {
        while (*path == '/') ++path;
        if (*path == '\0') return current;
        const char* end = path;
        while (*end != '\0' && *end != '/') ++end;
        char step[256];
        std::size_t length = std::size_t(end - path);
        bool dotDot = length == 2 && path[0] == '.' && path[1] == '.';
        if (length >= sizeof step || dotDot) {
            posix::systemCalls.close(current);
            errno = length >= sizeof step ? ENAMETOOLONG : EXDEV;
            return -1;
        }
        std::memcpy(step, path, length);
        step[length] = '\0';
        path = end;
        if (length == 1 && step[0] == '.') continue;
        int next = posix::retryInterrupted(posix::OnBreak::resume, [&] {
            return posix::systemCalls.openat(current, step, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
        });
        int failure = errno;
        posix::systemCalls.close(current);
        struct stat status {};
        if (next >= 0 && (posix::systemCalls.fstat(next, &status) != 0 || status.st_dev != device)) {
            posix::systemCalls.close(next);
            next = -1;
            failure = EXDEV;
        }
        current = next;
        errno = failure;
    }
    return -1;
}

// Opens a directory below the drive root, or below the current directory, without following
// a symbolic link on the way and without entering another filesystem.
int openDirectory(const char* relativePath, bool fromRoot)
{
    int base = fromRoot ? driveRoot().descriptor : AT_FDCWD;
    if (fromRoot && base < 0) {
        errno = driveRoot().failure;
        return -1;
    }
    if (!openat2Unavailable) {
        struct open_how how {};
        how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV |
                      (fromRoot ? RESOLVE_BENEATH : 0);
        int descriptor = posix::retryInterrupted(posix::OnBreak::resume, [&] {
            return posix::systemCalls.openat2(base, relativePath, &how, sizeof how);
        });
        if (descriptor >= 0 || (errno != ENOSYS && errno != EPERM)) return descriptor;
        openat2Unavailable = true;
    }
    return openStepByStep(base, relativePath, driveRoot().device);
}

constexpr std::size_t entryBufferSize = 32 * 1024;

// A search in progress, reading the directory's entries with getdents64 in the order the
// directory gives them. The record carries which search and its generation, so a record that
// was never filled by find first, or one whose search has ended, is told apart from a live one.
struct Search {
    int directory = -1;
    std::uint32_t generation = 0;
    std::uint16_t attributeMask = 0;
    char namePattern[256];
    std::unique_ptr<char[]> entries;  // kept from search to search
    std::size_t position = 0;
    std::size_t end = 0;
};

constexpr std::size_t searchCount = 8;
Search searches[searchCount];
std::uint32_t lastGeneration = 0;

SearchRecord* transferRecord = nullptr;

struct SearchState {
    std::uint32_t slot;
    std::uint32_t generation;
};

void endSearch(Search& search)
{
    if (search.directory >= 0) posix::systemCalls.close(search.directory);
    search.directory = -1;
    search.generation = 0;
}

// The next entry of the directory; nullptr at its end or on failure (errno tells which).
const dirent64* readEntry(Search& search)
{
    if (search.position >= search.end) {
        ssize_t got;
        got = posix::retryInterrupted(posix::OnBreak::resume, [&] {
            return posix::systemCalls.getdents64(search.directory, search.entries.get(), entryBufferSize);
        });
        if (got <= 0) {
            if (got == 0) errno = 0;
            return nullptr;
        }
        search.position = 0;
        search.end = std::size_t(got);
    }
    auto* entry = reinterpret_cast<const dirent64*>(search.entries.get() + search.position);
    search.position += entry->d_reclen;
    return entry;
}

bool matchesPattern(const char* pattern, const char* name)
{
    if (std::strcmp(pattern, "*.*") == 0 || std::strcmp(pattern, "*") == 0) return true;
    return ::fnmatch(pattern, name, 0) == 0;
}

// A name the old path syntax cannot carry: one holding its separator "\", or a control
// character, which no old name holds and which would split or forge a line of text naming it.
bool unfitName(const char* name)
{
    for (const char* next = name; *next != '\0'; ++next)
        if (*next == '\\' || static_cast<unsigned char>(*next) < 0x20) return true;
    return false;
}

// The attributes the old system would give the entry: links are never directories, dot-names
// are hidden, and a name that the old path syntax cannot carry is a system entry.
std::uint8_t attributesOf(int directory, const dirent64& entry)
{
    std::uint8_t attributes = 0;
    unsigned char type = entry.d_type;
    if (type == DT_UNKNOWN) {
        struct stat status {};
        if (posix::systemCalls.fstatat(directory, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0)
            type = S_ISDIR(status.st_mode) ? DT_DIR : DT_REG;
    }
    if (type == DT_DIR) attributes |= attribute::directory;
    bool dotName = entry.d_name[0] == '.';
    bool dotOrDotDot = std::strcmp(entry.d_name, ".") == 0 || std::strcmp(entry.d_name, "..") == 0;
    if (dotName && !dotOrDotDot) attributes |= attribute::hidden;
    if (unfitName(entry.d_name)) attributes |= attribute::system;
    return attributes;
}

// Fills the transfer record with the next entry that the pattern and mask admit; an entry is
// admitted when each of its hidden, system and directory attributes is in the mask.
ErrorNumber nextEntry(Search& search)
{
    constexpr std::uint8_t special = attribute::hidden | attribute::system | attribute::directory;
    for (;;) {
        const dirent64* entry = readEntry(search);
        if (entry == nullptr) {
            int failure = errno;
            endSearch(search);
            return failure == 0 ? error::noMoreFiles : posix::errorNumberFor(failure, posix::Transfer::reading);
        }
        if (!matchesPattern(search.namePattern, entry->d_name)) continue;
        std::uint8_t attributes = attributesOf(search.directory, *entry);
        if ((attributes & special & ~search.attributeMask) != 0) continue;
        SearchRecord& record = *transferRecord;
        record.attribute = attributes;
        // Nothing reads the time, date or size; a status request per entry would double the
        // cost of a search.
        record.time = 0;
        record.date = 0;
        record.size = 0;
        std::size_t length = std::strlen(entry->d_name);
        if (length > sizeof record.name - 1) length = sizeof record.name - 1;
        std::memcpy(record.name, entry->d_name, length);
        record.name[length] = '\0';
        return 0;
    }
}

Search* searchOf(const SearchRecord& record)
{
    SearchState state {};
    std::memcpy(&state, record.searchState, sizeof state);
    if (state.slot >= searchCount) return nullptr;
    Search& search = searches[state.slot];
    if (search.directory < 0 || search.generation != state.generation) return nullptr;
    return &search;
}

}  // namespace

std::uint8_t currentDrive() { return 2; }

void setTransferRecord(SearchRecord& record) { transferRecord = &record; }

ErrorNumber findFirst(const char* pattern, std::uint16_t attributeMask)
{
    if (transferRecord == nullptr) return error::invalidHandle;
    // A record that still holds a live search starts over.
    if (Search* previous = searchOf(*transferRecord)) endSearch(*previous);

    // "C:\a\b\*.*": the drive is the current one; the path leads from its root, or from the
    // current directory when it does not begin with "\". Only a letter and a colon at the very
    // start name a drive: "\:x\*.*" is the directory ":x" below the root.
    std::string_view path(pattern);
    bool drivePrefix = path.size() >= 2 && path[1] == ':' &&
                       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    if (drivePrefix) path.remove_prefix(2);
    bool fromRoot = !path.empty() && path[0] == '\\';
    if (fromRoot) path.remove_prefix(1);
    std::size_t lastSeparator = path.find_last_of('\\');
    std::string_view namePattern = lastSeparator == path.npos ? path : path.substr(lastSeparator + 1);
    std::string_view directoryPath = lastSeparator == path.npos ? std::string_view(".") : path.substr(0, lastSeparator);
    char directory[256];
    if (namePattern.size() >= sizeof directory || directoryPath.size() >= sizeof directory)
        return error::pathNotFound;
    for (std::size_t index = 0; index < directoryPath.size(); ++index)
        directory[index] = directoryPath[index] == '\\' ? '/' : directoryPath[index];
    directory[directoryPath.size()] = '\0';
    if (directoryPath.empty()) std::strcpy(directory, ".");

    std::size_t slot = 0;
    while (slot < searchCount && searches[slot].directory >= 0) ++slot;
    if (slot == searchCount) return error::tooManyOpenFiles;
    Search& search = searches[slot];
    if (!search.entries) search.entries.reset(new (std::nothrow) char[entryBufferSize]);
    if (!search.entries) return error::notEnoughMemory;

    // The walk stays on the drive's filesystem: another one mounted on the way cannot be
    // searched, nor can a path through a symbolic link.
    int descriptor = openDirectory(directory, fromRoot);
    if (descriptor < 0) {
        int failure = errno;
        if (failure == ENOENT || failure == EXDEV || failure == ELOOP || failure == ENOTDIR)
            return error::pathNotFound;
        return posix::errorNumberFor(failure, posix::Transfer::other);
    }
    search.directory = descriptor;
    search.position = search.end = 0;
    search.generation = ++lastGeneration;
    search.attributeMask = attributeMask;
    std::memcpy(search.namePattern, namePattern.data(), namePattern.size());
    search.namePattern[namePattern.size()] = '\0';
    SearchState state {std::uint32_t(slot), search.generation};
    std::memcpy(transferRecord->searchState, &state, sizeof state);
    return nextEntry(search);
}

ErrorNumber findNext()
{
    if (transferRecord == nullptr) return error::noMoreFiles;
    Search* search = searchOf(*transferRecord);
    if (search == nullptr) return error::noMoreFiles;
    return nextEntry(*search);
}

}  // namespace platform
