// The directory search: find first and find next over the host's directory calls, with the
// search record, the slots that searches in progress live in, and the old-syntax pattern. A
// walk's search may be served by a listing that the read-ahead made.
#include "runtime/platform/directory_walk.h"
#include "runtime/platform/directory_entries.h"
#include "runtime/platform/host.h"
#include "runtime/platform/leaves.h"
#include "runtime/platform/read_ahead.h"
#include "runtime/platform/system.h"
#include "runtime/platform/search_release.h"
#include "runtime/platform/write_behind.h"

#include <cstring>
#include <string_view>

namespace platform {
namespace {

// A search in progress: a directory read as the search goes, or a listing read ahead.
struct Search {
    bool live = false;
    std::uint32_t generation = 0;
    std::uint16_t attributeMask = 0;
    char namePattern[256];
    host::DirectoryReader* reader = nullptr;  // kept from search to search
    bool readerOpen = false;
    readAhead::Listing* listing = nullptr;
    std::size_t listingPosition = 0;
    std::uint64_t resumeAt = 0;  // where reading the directory goes on after the last entry given
    bool resumePending = false;  // the listing was given back: the directory is read on from resumeAt
    ErrorNumber endNumber = 0;   // the search could not go on: it ends with this at its next entry
    char directory[256];           // the directory searched, in the old syntax
    bool fromRoot = false;
};

constexpr std::size_t searchCount = 8;
Search searches[searchCount];

// A record carries which slot its search is in and the search's generation in its first bytes,
// so that a record that was never filled by find first, or one whose search has ended, is told
// apart from a live one.
struct SearchState {
    std::uint32_t slot;
    std::uint32_t generation;
};
static_assert(sizeof(SearchState) <= sizeof(SearchRecord::searchState));

SearchRecord* transferRecord = nullptr;

Search* liveSearch(const SearchRecord& record)
{
    SearchState state {};
    std::memcpy(&state, record.searchState, sizeof state);
    if (state.slot >= searchCount) return nullptr;
    Search& search = searches[state.slot];
    if (!search.live || search.generation != state.generation) return nullptr;
    return &search;
}

void startSearch(std::size_t slot, SearchRecord& record)
{
    static std::uint32_t lastGeneration = 0;
    searches[slot].live = true;
    searches[slot].generation = ++lastGeneration;
    SearchState state {std::uint32_t(slot), searches[slot].generation};
    std::memcpy(record.searchState, &state, sizeof state);
}

void endSearch(Search& search)
{
    if (search.readerOpen) host::closeDirectory(*search.reader);
    if (search.listing != nullptr) readAhead::finished(*search.listing);
    search.readerOpen = false;
    search.listing = nullptr;
    search.live = false;
    search.generation = 0;
}

void fillRecord(std::uint8_t attributes, const char* name, std::size_t length)
{
    SearchRecord& record = *transferRecord;
    record.attribute = attributes;
    // Nothing reads the time, date or size; asking the system for them would double the cost
    // of a search.
    record.time = 0;
    record.date = 0;
    record.size = 0;
    if (length > sizeof record.name - 1) length = sizeof record.name - 1;
    std::memcpy(record.name, name, length);
    record.name[length] = '\0';
}

// Fills the transfer record with the next entry that the pattern and mask admit.
ErrorNumber nextEntry(Search& search)
{
    if (ErrorNumber end = search.endNumber) {
        endSearch(search);
        return end;
    }
    if (search.listing != nullptr) {
        // A listing serves only searches for every name with the walk's mask: each of its
        // entries is one the search returns.
        const char* name = nullptr;
        std::uint8_t length = 0, attributes = 0;
        ErrorNumber endNumber = 0;
        if (!readAhead::entry(*search.listing, search.listingPosition, name, length, attributes, search.resumeAt,
                              endNumber)) {
            endSearch(search);
            return endNumber;
        }
        fillRecord(attributes, name, length);
        return 0;
    }
    host::DirectoryEntry entry;
    std::uint8_t attributes = 0;
    if (ErrorNumber end = nextAdmitted(*search.reader, search.attributeMask, search.namePattern, entry, attributes)) {
        endSearch(search);
        return end;
    }
    fillRecord(attributes, entry.name, entry.length);
    return 0;
}

// A pattern in the old syntax: "C:\a\b\*.*". The drive is the current one; the path leads from
// its root, or from the current directory when it does not begin with "\". Only a letter and a
// colon at the very start name a drive: "\:x\*.*" is the directory ":x" below the root.
struct Pattern {
    bool fromRoot = false;
    std::string_view directory;  // "a\b"; empty for the start directory itself
    std::string_view names;      // "*.*"
};

Pattern splitPattern(std::string_view path)
{
    Pattern pattern;
    bool drivePrefix = path.size() >= 2 && path[1] == ':' &&
                       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    if (drivePrefix) path.remove_prefix(2);
    pattern.fromRoot = !path.empty() && path[0] == '\\';
    if (pattern.fromRoot) path.remove_prefix(1);
    std::size_t lastSeparator = path.find_last_of("\\/");
    pattern.names = lastSeparator == path.npos ? path : path.substr(lastSeparator + 1);
    pattern.directory = lastSeparator == path.npos ? std::string_view() : path.substr(0, lastSeparator);
    return pattern;
}

// Levels below the root of a path in the old syntax: "" 0, "a" 1, "a\\b" 2.
std::size_t depthOf(std::string_view directory)
{
    if (directory.empty()) return 0;
    std::size_t depth = 1;
    for (char character : directory) depth += character == '\\' ? 1 : 0;
    return depth;
}

}  // namespace

void setTransferRecord(SearchRecord& record) { transferRecord = &record; }

ErrorNumber findFirst(const char* text, std::uint16_t attributeMask)
{
    if (transferRecord == nullptr) return error::invalidHandle;
    // A record that still holds a live search starts over.
    if (Search* previous = liveSearch(*transferRecord)) endSearch(*previous);

    Pattern pattern = splitPattern(text);
    char directory[256];
    if (pattern.names.size() >= sizeof directory || pattern.directory.size() >= sizeof directory)
        return error::pathNotFound;
    pattern.directory.copy(directory, pattern.directory.size());
    directory[pattern.directory.size()] = '\0';

    std::size_t slot = 0;
    while (slot < searchCount && searches[slot].live) ++slot;
    if (slot == searchCount) return error::tooManyOpenFiles;
    Search& search = searches[slot];
    search.attributeMask = attributeMask;
    pattern.names.copy(search.namePattern, pattern.names.size());
    search.namePattern[pattern.names.size()] = '\0';
    search.listing = nullptr;
    search.listingPosition = 0;
    search.resumeAt = 0;
    search.resumePending = false;
    search.endNumber = 0;
    std::memcpy(search.directory, directory, pattern.directory.size() + 1);
    search.fromRoot = pattern.fromRoot;

    // A walk's search may find its directory read ahead.
    bool everyName = pattern.names == "*.*" || pattern.names == "*";
    bool walksSearch = pattern.fromRoot && everyName && attributeMask == walk::attributeMask;
    // Once the text written behind the walk has failed, later lines do nothing and the next
    // flush's check ends the run: the walk reads no more directories, nor waits for one.
    if (walksSearch && writeBehind::failed()) return error::noMoreFiles;
    if (walksSearch) {
        if (readAhead::Listing* listing = readAhead::begin(directory, pattern.directory.size())) {
            if (ErrorNumber failure = readAhead::openFailure(*listing)) {
                readAhead::finished(*listing);
                return failure;
            }
            search.listing = listing;
        } else if (writeBehind::failed()) {
            return error::noMoreFiles;
        }
    }
    if (search.listing == nullptr) {
        if (search.reader == nullptr) search.reader = host::newDirectoryReader();
        // The room for a reader may be what the read-ahead holds: the walk alone would have it.
        if (search.reader == nullptr && releasePlatformMemory()) search.reader = host::newDirectoryReader();
        if (search.reader == nullptr) return error::notEnoughMemory;
        // The walk reading alone for want of a processor, or where the read-ahead cannot serve
        // it, spares itself a leaf's reading as the helpers do; DIRTREE_READ_AHEAD=0 reads all.
        bool leaf = false;
        ErrorNumber failure = walksSearch && readAhead::allowed()
                                  ? openUnlessLeaf(*search.reader, directory, depthOf(pattern.directory), leaf)
                                  : host::openDirectory(*search.reader, directory, pattern.fromRoot);
        if (failure != 0) return failure;
        if (leaf) return error::noMoreFiles;
        search.readerOpen = true;
    }
    startSearch(slot, *transferRecord);
    return nextEntry(search);
}

ErrorNumber findNext()
{
    if (transferRecord == nullptr) return error::noMoreFiles;
    Search* search = liveSearch(*transferRecord);
    if (search == nullptr) return error::noMoreFiles;
    return nextEntry(*search);
}

namespace {

// Once the read-ahead's memory is back, a search that read a listing reads on in its directory
// itself, from the system's position after the last entry it gave: what was given is never given
// again, and what it had still to give is read as it is now, as one reading of the directory
// would. When it cannot, the search ends with what stopped it.
void readOnDirectly(Search& search)
{
    search.resumePending = false;
    if (search.reader == nullptr) search.reader = host::newDirectoryReader();
    ErrorNumber failure = search.reader == nullptr ? error::notEnoughMemory
                                                   : host::openDirectory(*search.reader, search.directory, search.fromRoot);
    if (failure == 0) {
        search.readerOpen = true;
        failure = host::seekDirectory(*search.reader, search.resumeAt);
    }
    search.endNumber = failure;
}

}  // namespace

// The listings searches in progress read are given back too: the program alone would hold none.
// Where the drive keeps positions with their entries, a search reads on from the system's
// position; elsewhere it keeps the entries it has still to give, apart from the read-ahead's
// memory, or its listing where there is no room for them.
bool releaseSearchListings(bool (*releaseThreads)())
{
    bool searchesGaveBack = false;
    if (host::driveKeeps().positions) {
        for (Search& search : searches) {
            if (!search.live || search.listing == nullptr) continue;
            readAhead::finished(*search.listing);
            search.listing = nullptr;
            search.resumePending = true;
            searchesGaveBack = true;
        }
    }
    bool released = releaseThreads();
    for (Search& search : searches) {
        if (!search.live) continue;
        if (search.resumePending) {
            readOnDirectly(search);
        } else if (search.listing != nullptr) {
            if (readAhead::Listing* rest = readAhead::keepRest(*search.listing, search.listingPosition)) {
                search.listing = rest;
                searchesGaveBack = true;
            }
        }
    }
    return released || searchesGaveBack;
}

}  // namespace platform
