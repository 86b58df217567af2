// Listings: made in one block of the pool with their key and path, filled by reading their
// directory, and given back.
#include "runtime/platform/read_ahead/listing.h"

#include "runtime/platform/directory_entries.h"
#include "runtime/platform/leaves.h"
#include "runtime/platform/pool.h"

#include <cstring>
#include <new>

namespace platform::readAhead {

namespace {

static_assert((attribute::readOnly | attribute::hidden | attribute::system | attribute::volumeLabel |
               attribute::directory | attribute::archive) == entryAttributeBits,
              "an entry keeps every attribute below its position's size");

// What a listing's own block keeps for the entries of a small directory.
constexpr std::size_t inlineRoom = 160;

void giveEntries(char* entries, std::size_t capacity)
{
    if (capacity > pool::largestBlock)
        host::releasePages(entries, capacity);
    else
        pool::give(entries, capacity);
}

bool appendEntry(Listing& listing, std::uint8_t attributes, const char* name, std::size_t length,
                 std::uint64_t resumeAt)
{
    unsigned sizeCode = resumeAt == 0 ? 0 : resumeAt <= 0xFFFF ? 1 : resumeAt <= 0xFFFFFFFF ? 2 : 3;
    std::size_t positionSize = positionBytes(sizeCode);
    std::size_t size = 2 + length + positionSize;
    if (listing.entriesLength + size > listing.entriesCapacity) {
        std::size_t capacity = listing.entriesCapacity < 512 ? 512 : listing.entriesCapacity * 2;
        while (capacity < listing.entriesLength + size) capacity *= 2;
        // A huge directory's entries grow in place where the host can: a copy holds the old
        // and the new at once, twice the directory's size at the peak.
        char* grown = nullptr;
        if (listing.entries != listing.inlineEntries && listing.entriesCapacity > pool::largestBlock)
            grown = static_cast<char*>(host::growPages(listing.entries, listing.entriesCapacity, capacity));
        if (grown == nullptr) {
            if (capacity > pool::largestBlock)
                grown = static_cast<char*>(host::reservePages(capacity));
            else
                grown = static_cast<char*>(pool::take(capacity, capacity));
            if (grown == nullptr) return false;
            if (listing.entriesLength > 0) std::memcpy(grown, listing.entries, listing.entriesLength);
            if (listing.entries != listing.inlineEntries) giveEntries(listing.entries, listing.entriesCapacity);
        }
        listing.entries = grown;
        listing.entriesCapacity = capacity;
    }
    char* at = listing.entries + listing.entriesLength;
    at[0] = char((attributes & entryAttributeBits) | (sizeCode << 6));
    at[1] = char(std::uint8_t(length));
    std::memcpy(at + 2, name, length);
    for (std::size_t index = 0; index < positionSize; ++index) at[2 + length + index] = char(resumeAt >> (8 * index));
    listing.entriesLength += size;
    return true;
}

}  // namespace

Listing* newListing(const Listing* parent, std::uint32_t index, const char* name, std::size_t nameLength)
{
    std::size_t parentLength = parent != nullptr ? parent->pathLength : 0;
    std::size_t pathLength = parentLength + (parentLength > 0 ? 1 : 0) + nameLength;
    std::uint16_t keyLength = parent != nullptr ? std::uint16_t(parent->keyLength + 1) : 0;
    // The listing, its key and its path in one block, with room for a small directory's entries.
    std::size_t keyBytes = (keyLength + 1) * sizeof(std::uint32_t);
    std::size_t used = sizeof(Listing) + keyBytes + pathLength + 1;
    std::size_t blockSize = 0;
    void* block = pool::take(used + inlineRoom, blockSize);
    if (block == nullptr) return nullptr;
    auto* listing = new (block) Listing;
    listing->blockSize = blockSize;
    listing->key = reinterpret_cast<std::uint32_t*>(static_cast<char*>(block) + sizeof(Listing));
    listing->path = static_cast<char*>(block) + sizeof(Listing) + keyBytes;
    listing->inlineEntries = listing->entries = static_cast<char*>(block) + used;
    listing->inlineCapacity = listing->entriesCapacity = blockSize - used;
    if (parent != nullptr) {
        std::memcpy(listing->path, parent->path, parentLength);
        if (parentLength > 0) listing->path[parentLength] = '\\';
        std::memcpy(listing->key, parent->key, parent->keyLength * sizeof(std::uint32_t));
        listing->key[parent->keyLength] = index;
        listing->oldSyntaxLength = std::uint16_t(parent->oldSyntaxLength + nameLength + 1);
    }
    std::memcpy(listing->path + pathLength - nameLength, name, nameLength);
    listing->path[pathLength] = '\0';
    listing->pathLength = pathLength;
    listing->keyLength = keyLength;
    listing->bytes = blockSize;
    return listing;
}

void freeListing(Listing* listing)
{
    if (listing->entries != listing->inlineEntries) giveEntries(listing->entries, listing->entriesCapacity);
    std::size_t blockSize = listing->blockSize;
    listing->~Listing();
    pool::give(listing, blockSize);
}

void freeAll(Listing* list)
{
    while (list != nullptr) {
        Listing* next = list->link;
        freeListing(list);
        list = next;
    }
}

bool nextChild(const Listing& listing, std::size_t& offset, std::size_t& entry)
{
    while (offset < listing.entriesLength) {
        const char* at = listing.entries + offset;
        auto length = std::uint8_t(at[1]);
        entry = offset;
        offset += entrySize(at);
        if (walk::entersEntry(entryAttributes(at), at + 2, length, listing.oldSyntaxLength)) return true;
    }
    return false;
}

Outcome readListing(Listing& listing, host::DirectoryReader& reader)
{
    // A directory that holds none has nothing the walk lists: it is not read. Its search finds
    // no entry at all, where a reading would give its plain files, which no one lists.
    bool leaf = false;
    if (ErrorNumber failure = openUnlessLeaf(reader, listing.path, listing.keyLength, leaf)) {
        if (failure == error::tooManyOpenFiles) return Outcome::shortOfDescriptors;
        if (failure == error::notEnoughMemory) return Outcome::shortOfMemory;
        listing.openFailure = failure;
        return Outcome::complete;
    }
    if (leaf) return Outcome::complete;
    Outcome outcome = Outcome::complete;
    host::DirectoryEntry entry;
    std::uint8_t attributes = 0;
    for (;;) {
        ErrorNumber end = nextAdmitted(reader, walk::attributeMask, "*.*", entry, attributes);
        if (end == error::notEnoughMemory) outcome = Outcome::shortOfMemory;
        if (end != 0) {
            listing.endNumber = end;
            break;
        }
        if (!appendEntry(listing, attributes, entry.name, entry.length > 255 ? 255 : entry.length, entry.resumeAt)) {
            outcome = Outcome::shortOfMemory;
            break;
        }
    }
    host::closeDirectory(reader);
    if (outcome != Outcome::complete) return outcome;
    std::size_t offset = 0, child = 0;
    while (nextChild(listing, offset, child)) ++listing.childCount;
    return Outcome::complete;
}

void clearListing(Listing& listing)
{
    if (listing.entries != listing.inlineEntries) giveEntries(listing.entries, listing.entriesCapacity);
    listing.entries = listing.inlineEntries;
    listing.entriesCapacity = listing.inlineCapacity;
    listing.entriesLength = 0;
    listing.childCount = 0;
    listing.openFailure = 0;
    listing.endNumber = error::noMoreFiles;
}

std::size_t entriesBytes(const Listing& listing)
{
    return listing.entries == listing.inlineEntries ? 0 : listing.entriesCapacity;
}

}  // namespace platform::readAhead
