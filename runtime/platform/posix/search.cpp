// The current drive and the directory search on POSIX. The drive is the filesystem that holds
// the current directory; its root "\" is the top directory of that filesystem on the way from
// "/" down to the current directory. Patterns are old-style paths from that root.
#include "runtime/platform/posix/directories.h"
#include "runtime/platform/posix/error_numbers.h"
#include "runtime/platform/posix/read_ahead.h"
#include "runtime/platform/posix/system_calls.h"
#include "runtime/platform/search_slots.h"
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

constexpr std::size_t entryBufferSize = 32 * 1024;

// A search in progress, in one of the slots of search_slots.h, reading the directory's entries
// with getdents64 in the order the directory gives them.
struct Search {
    bool live = false;
    int directory = -1;               // a directory read as the search goes
    posix::Listing* listing = nullptr;  // or one read whole, ahead of the search
    std::size_t listingPosition = 0;
    std::uint32_t generation = 0;
    std::uint16_t attributeMask = 0;
    char namePattern[256];
    std::unique_ptr<char[]> entries;  // kept from search to search
    std::size_t position = 0;
    std::size_t end = 0;
};

constexpr std::size_t searchCount = 8;
Search searches[searchCount];

SearchRecord* transferRecord = nullptr;

void endSearch(Search& search)
{
    if (search.directory >= 0) posix::systemCalls.close(search.directory);
    if (search.listing != nullptr) posix::endListing(*search.listing);
    search.directory = -1;
    search.listing = nullptr;
    search.live = false;
    search.generation = 0;
}

void fillRecord(std::uint8_t attributes, const char* name, std::size_t length)
{
    SearchRecord& record = *transferRecord;
    record.attribute = attributes;
    // Nothing reads the time, date or size; a status request per entry would double the cost
    // of a search.
    record.time = 0;
    record.date = 0;
    record.size = 0;
    if (length > sizeof record.name - 1) length = sizeof record.name - 1;
    std::memcpy(record.name, name, length);
    record.name[length] = '\0';
}

// The next entry of a directory read ahead. A listing serves only searches for every name
// with its own mask, so each of its entries is one the search returns.
ErrorNumber nextListedEntry(Search& search)
{
    std::uint8_t attributes = 0, length = 0;
    const char* name = nullptr;
    ErrorNumber endNumber = 0;
    if (!posix::listingEntry(*search.listing, search.listingPosition, attributes, name, length, endNumber)) {
        endSearch(search);
        return endNumber;
    }
    fillRecord(attributes, name, length);
    return 0;
}

// The next entry of the directory; nullptr at its end or on failure (errno tells which).
const dirent64* readEntry(Search& search)
{
    if (search.position >= search.end) {
        ssize_t got;
        got = posix::retryInterrupted([&] {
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

// Fills the transfer record with the next entry that the pattern and mask admit; an entry is
// admitted when each of its hidden, system and directory attributes is in the mask.
ErrorNumber nextEntry(Search& search)
{
    if (search.listing != nullptr) return nextListedEntry(search);
    for (;;) {
        const dirent64* entry = readEntry(search);
        if (entry == nullptr) {
            int failure = errno;
            endSearch(search);
            return failure == 0 ? error::noMoreFiles : posix::errorNumberFor(failure, posix::Transfer::reading);
        }
        if (!matchesPattern(search.namePattern, entry->d_name)) continue;
        std::uint8_t attributes = posix::attributesOf(search.directory, *entry);
        if (!admitted(attributes, search.attributeMask)) continue;
        fillRecord(attributes, entry->d_name, std::strlen(entry->d_name));
        return 0;
    }
}

}  // namespace

ErrorNumber currentDrive(std::uint8_t& drive)
{
    drive = 2;
    return 0;
}

void setTransferRecord(SearchRecord& record) { transferRecord = &record; }

ErrorNumber findFirst(const char* pattern, std::uint16_t attributeMask)
{
    if (transferRecord == nullptr) return error::invalidHandle;
    // A record that still holds a live search starts over.
    if (Search* previous = slots::liveSearch(*transferRecord, searches)) endSearch(*previous);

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

    std::size_t slot = slots::freeSlot(searches);
    if (slot == searchCount) return error::tooManyOpenFiles;
    Search& search = searches[slot];
    if (!search.entries) search.entries.reset(new (std::nothrow) char[entryBufferSize]);
    if (!search.entries) return error::notEnoughMemory;

    // A walk's search from the root may find its directory read ahead.
    bool everyName = namePattern == "*.*" || namePattern == "*";
    if (fromRoot && everyName && attributeMask == posix::listingMask) {
        if (posix::Listing* listing = posix::beginListing(lastSeparator == path.npos ? "" : directory)) {
            if (ErrorNumber failure = posix::listingOpenFailure(*listing)) {
                posix::endListing(*listing);
                return failure;
            }
            search.listing = listing;
            search.listingPosition = 0;
        }
    }
    if (search.listing == nullptr) {
        // The walk stays on the drive's filesystem: another one mounted on the way cannot be
        // searched, nor can a path through a symbolic link.
        int descriptor = posix::openDirectory(directory, fromRoot);
        if (descriptor < 0) return posix::openFailureFor(errno);
        search.directory = descriptor;
    }
    search.position = search.end = 0;
    search.attributeMask = attributeMask;
    std::memcpy(search.namePattern, namePattern.data(), namePattern.size());
    search.namePattern[namePattern.size()] = '\0';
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
