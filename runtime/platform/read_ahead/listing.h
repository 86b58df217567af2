// A listing: one directory read whole, with its key (its child-index path from the root, so that
// the walk's depth-first order is the keys' order), its path and its entries, in one block of the
// pool; and the procedures that make, fill and give back listings. Its fields are grouped by who
// may touch them.
#pragma once

#include "runtime/platform/host.h"
#include "runtime/platform/read_ahead/state.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace platform::readAhead {

enum class State : std::uint8_t { reading, ready, dropped };

struct Listing {
    // Set when it is made, before any other thread sees it.
    char* path = nullptr;  // the old syntax below the root, "a\b"
    std::size_t pathLength = 0;
    std::uint16_t oldSyntaxLength = 1;  // of its path with a "\" at both ends
    std::uint16_t keyLength = 0;
    std::uint32_t* key = nullptr;
    bool byHelper = false;  // a helper reads it, and gives it back if it is abandoned meanwhile
    std::size_t blockSize = 0;  // of the block the listing itself, its key and path are in
    std::size_t pagesSize = 0;  // a search's rest in pages of its own (keepRest): their size
    // The block's room after them, where the entries of a small directory go.
    char* inlineEntries = nullptr;
    std::size_t inlineCapacity = 0;

    // Set by whoever reads the directory (a helper or the walk), before state says it is ready;
    // read-only after. Entries: attribute, name length, name bytes, and where reading the
    // directory goes on after the entry (the host's position); in directory order. In the
    // listing's block, in a block of the pool, or in pages of their own when they are larger
    // than its largest.
    ErrorNumber openFailure = 0;
    ErrorNumber endNumber = error::noMoreFiles;
    char* entries = nullptr;
    std::size_t entriesLength = 0;
    std::size_t entriesCapacity = 0;
    std::uint32_t childCount = 0;  // the entries the walk will descend into
    std::size_t bytes = 0;         // the block and the entries: what it counts in the window

    std::atomic<State> state {State::reading};
    std::atomic<bool> abandoned {false};  // the walk will never reach it
    std::atomic<bool> left {false};       // the walk is done with it: given back when no search reads it

    // The order's: children made so far (by a helper or by the walk), where the next one's entry
    // is looked for, and of the rest how many count in the heap's unclaimed children.
    std::uint32_t claimed GUARDED_BY(lock) = 0;
    std::size_t claimOffset GUARDED_BY(lock) = 0;
    std::uint32_t unclaimedCounted GUARDED_BY(lock) = 0;
    // Where it is in the heap; SIZE_MAX: not there. Changed under the lock, read by the walk.
    std::atomic<std::size_t> heapIndex {SIZE_MAX};
    // The children made and not yet taken by the walk, the newest first: helpers push under the
    // lock, and the walk takes them all at once without it.
    std::atomic<Listing*> made {nullptr};
    // Its link in whichever list holds it: its parent's made stack, the walk's list of children
    // taken, or a list of listings to give back.
    Listing* link = nullptr;

    // The walk's own.
    Listing* taken GUARDED_BY(theWalk) = nullptr;  // children it took from the made stack, in walk order
    std::uint32_t walked GUARDED_BY(theWalk) = 0;    // children the walk has gone past
    std::size_t walkOffset GUARDED_BY(theWalk) = 0;  // where its next child's entry is looked for
    int searches GUARDED_BY(theWalk) = 0;            // searches in progress over it
};

// A new listing for a child of parent (nullptr for the root), at index among its children;
// nullptr when no memory is left.
Listing* newListing(const Listing* parent, std::uint32_t index, const char* name, std::size_t nameLength);
void freeListing(Listing* listing);
// Gives back every listing on the list, linked by link.
void freeAll(Listing* list);

inline std::uint32_t indexOf(const Listing& listing) { return listing.key[listing.keyLength - 1]; }

// An entry is its attributes, with the size of its resume position in the two bits above them;
// its name's length; the name; and the resume position in the fewest of 0, 2, 4 or 8 bytes that
// hold it, lowest byte first. A tmpfs numbers its entries, so that a directory of a million
// keeps four bytes an entry where eight were kept; a host without positions keeps none.
inline constexpr std::uint8_t entryAttributeBits = 0x3F;

// The bytes of a resume position whose size is given by its code, the entry's top two bits.
inline std::size_t positionBytes(unsigned sizeCode)
{
    constexpr std::uint8_t sizes[] = {0, 2, 4, 8};
    return sizes[sizeCode];
}

inline std::uint8_t entryAttributes(const char* at) { return std::uint8_t(at[0] & entryAttributeBits); }

inline std::size_t entrySize(const char* at) { return 2 + std::uint8_t(at[1]) + positionBytes(std::uint8_t(at[0]) >> 6); }

inline std::uint64_t resumePosition(const char* at)
{
    const char* position = at + 2 + std::uint8_t(at[1]);
    std::uint64_t value = 0;
    for (std::size_t index = positionBytes(std::uint8_t(at[0]) >> 6); index-- > 0;)
        value = value << 8 | std::uint8_t(position[index]);
    return value;
}

// The next entry from offset on that the walk descends into; its offset, and offset moved past it.
bool nextChild(const Listing& listing, std::size_t& offset, std::size_t& entry);

enum class Outcome { complete, shortOfDescriptors, shortOfMemory };

// Reads the whole directory into the listing; when the reader is short of something, nothing
// was learnt about the directory, and clearListing makes the listing as it was.
Outcome readListing(Listing& listing, host::DirectoryReader& reader);
void clearListing(Listing& listing);
// What the entries took beyond the listing's own block.
std::size_t entriesBytes(const Listing& listing);

}  // namespace platform::readAhead
