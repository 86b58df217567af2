// The walk's side of the read-ahead: the listings on the way from the root to where the walk is,
// the reaching of the next child (taken from what helpers made without the lock as a rule), the
// leaving of what it is done with, and the search's reading of a listing. Each listing keeps the
// children made from it in walk order: the walk takes its next one from the front, and one it
// passes over, or one whose parent it leaves, will never be reached and is given back. Whether
// to read ahead at all, and the stop that gives everything back, are the run's (run.cpp).
#include "runtime/platform/read_ahead.h"

#include "runtime/internal/compiler.h"
#include "runtime/internal/spin.h"
#include "runtime/platform/host.h"
#include "runtime/platform/pool.h"
#include "runtime/platform/read_ahead/helpers.h"
#include "runtime/platform/read_ahead/listing.h"
#include "runtime/platform/read_ahead/order.h"
#include "runtime/platform/read_ahead/state.h"
#include "runtime/platform/read_ahead/walk_state.h"
#include "runtime/platform/write_behind.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

namespace platform::readAhead {

namespace {

constexpr auto spinWait = std::chrono::microseconds(50);

}  // namespace

WalkState walkState;

void giveRoomBack()
{
    if (walkState.reachedListings == 0) return;
    window.listings.fetch_sub(walkState.reachedListings, std::memory_order_relaxed);
    window.bytes.fetch_sub(walkState.reachedBytes, std::memory_order_relaxed);
    walkState.reachedListings = walkState.reachedBytes = 0;
    if (window.helpersWaitForRoom.load(std::memory_order_seq_cst) && windowHasRoomToRefill()) {
        Holding held(lock);
        window.helpersWaitForRoom.store(false, std::memory_order_seq_cst);
        // One wakes; one that finds more work than it takes wakes the next.
        workWaiting.notify_one();
    }
}

namespace {

// The walk reads the listing itself. When the process is out of descriptors, the helpers' are
// waited for, and then the walk gets what it alone would get. False when it is short of memory.
bool readHere(Listing& listing) REQUIRES(theWalk)
{
    giveRoomBack();
    if (walkState.reader == nullptr) walkState.reader = host::newDirectoryReader();
    if (walkState.reader == nullptr) return false;
    host::DirectoryReader* reader = walkState.reader;
    Outcome outcome = readListing(listing, *reader);
    if (outcome == Outcome::shortOfDescriptors) {
        {
            Holding held(lock);
            shared.walkWaitsForDescriptors = true;
            while (shared.helpersReading != 0 && !writeBehind::failed()) held.wait(listingReady);
            shared.walkWaitsForDescriptors = false;
        }
        clearListing(listing);
        // The output failed meanwhile: the walk alone would have ended before this directory.
        outcome = writeBehind::failed() ? Outcome::complete : readListing(listing, *reader);
        if (outcome == Outcome::shortOfDescriptors) {
            clearListing(listing);
            listing.openFailure = error::tooManyOpenFiles;
            outcome = Outcome::complete;
        }
    }
    if (outcome != Outcome::complete) return false;
    Holding held(lock);
    ++shared.listingsRead;
    listing.bytes += entriesBytes(listing);
    listing.state.store(State::ready, std::memory_order_relaxed);  // the walk's own
    updateHeap(listing);
    wakeHelpers();
    return true;
}

// The walk is done with the listing and everything below it.
void leave(Listing* listing) REQUIRES(theWalk)
{
    // Sequentially consistent: the walk's half of the hand-shake with the helpers' claimNext and
    // updateHeap (it stores that it left, then loads what was made and whether it is in the heap).
    listing->left.store(true, std::memory_order_seq_cst);
    // As a rule the walk has taken every child made from it, and it is out of the heap.
    if (listing->heapIndex.load(std::memory_order_seq_cst) != SIZE_MAX || listing->made.load(std::memory_order_seq_cst) != nullptr || listing->taken != nullptr) {
        Listing* giveBack = nullptr;
        {
            Holding held(lock);
            removeFromHeap(*listing);
            abandonAll(listing->made.exchange(nullptr, std::memory_order_acquire), giveBack);
            abandonAll(listing->taken, giveBack);
            listing->taken = nullptr;
            wakeHelpers();
        }
        freeAll(giveBack);
    }
    if (listing->searches == 0) freeListing(listing);
}

// Until a helper has read the listing, or the program's output has failed: the walk alone would
// then have ended at the check after the failed flush, and waits for no helper.
bool stillToWaitFor(const Listing& listing)
{
    return listing.state.load(std::memory_order_acquire) == State::reading && !writeBehind::failed();
}

void waitUntilRead(Listing& listing) REQUIRES(theWalk)
{
    if (!stillToWaitFor(listing)) return;
    giveRoomBack();
    // A warm directory is read in microseconds: where there are processors to spare, waiting
    // that long costs less than sleeping.
    if (walkState.processorCount >= 4 && spinUntil([&listing] { return !stillToWaitFor(listing); }, spinWait)) return;
    if (!stillToWaitFor(listing)) return;
    Holding held(lock);
    // The walk waits: while reads wait for the disk, more helpers keep more in flight, for as
    // long as more of them have read more; while they keep the processor busy, the processors
    // to spare get a helper each.
    if (shared.helpersIdle == 0) {
        if (shared.readsWait)
            addHelperIfItHelps();
        else if (shared.readsTimed)
            addProcessorHelpers(walkState.processorCount);
    }
    shared.walkWaitsFor = &listing;
    while (stillToWaitFor(listing)) held.wait(listingReady);
    shared.walkWaitsFor = nullptr;
}

// The walk has reached a listing a helper made: it leaves the window. Helpers wait for an eighth
// of the window to be free, far more than the walk keeps back.
void takeFromWindow(const Listing& listing) REQUIRES(theWalk)
{
    constexpr std::size_t mostListingsKept = 32, mostBytesKept = windowBytes / 64;
    ++walkState.reachedListings;
    walkState.reachedBytes += listing.bytes;
    if (walkState.reachedListings >= mostListingsKept || walkState.reachedBytes >= mostBytesKept) giveRoomBack();
}

// Moves the children made so far from the parent's stack to the end of the walk's own list, in
// walk order.
void takeMade(Listing& parent) REQUIRES(theWalk)
{
    Listing* newestFirst = parent.made.exchange(nullptr, std::memory_order_acquire);  // the children the helpers published
    Listing* oldestFirst = nullptr;
    while (newestFirst != nullptr) {
        Listing* next = newestFirst->link;
        newestFirst->link = oldestFirst;
        oldestFirst = newestFirst;
        newestFirst = next;
    }
    if (oldestFirst == nullptr) return;
    if (parent.taken == nullptr) {
        parent.taken = oldestFirst;
    } else {
        Listing* last = parent.taken;
        while (last->link != nullptr) last = last->link;
        last->link = oldestFirst;
    }
}

// The children in the walk's list before index will never be reached (the tree changed under
// the walk).
void passBefore(Listing& parent, std::uint32_t index, Listing*& giveBack) REQUIRES(lock, theWalk)
{
    while (parent.taken != nullptr && indexOf(*parent.taken) < index) {
        Listing* passed = parent.taken;
        parent.taken = passed->link;
        abandon(*passed, giveBack);
    }
}

Listing* takeFirstIf(Listing& parent, std::uint32_t index) REQUIRES(theWalk)
{
    if (parent.taken == nullptr || indexOf(*parent.taken) != index) return nullptr;
    Listing* made = parent.taken;
    parent.taken = made->link;
    made->link = nullptr;
    return made;
}

// The walk's next child made by a helper on another processor, with the key and path in its
// block: brought into the cache while the walk lists this one.
void prefetchNext(const Listing& parent) REQUIRES(theWalk)
{
    const char* next = reinterpret_cast<const char*>(parent.taken);
    if (next == nullptr) return;
    for (std::size_t line = 0; line < sizeof(Listing) + 128; line += 64) prefetch(next + line);
}

// The walk comes to its parent's child at index, whose entry is at entry. The children helpers
// made are taken from the parent's stack without the lock as a rule; where this one is not among
// them, the lock tells whether a helper has claimed it (it is then in the stack already) or the
// walk makes it itself, the helpers going on after it.
Listing* reach(Listing& parent, std::uint32_t index, std::size_t entry, std::size_t after) REQUIRES(theWalk)
{
    if (parent.taken == nullptr) takeMade(parent);
    Listing* made = takeFirstIf(parent, index);
    if (made == nullptr) {
        giveRoomBack();
        Listing* giveBack = nullptr;
        {
            Holding held(lock);
            takeMade(parent);
            passBefore(parent, index, giveBack);
            made = takeFirstIf(parent, index);
            if (made == nullptr && parent.claimed <= index) {
                parent.claimed = index + 1;
                parent.claimOffset = after;
                updateHeap(parent);
            }
            if (giveBack != nullptr) wakeHelpers();
        }
        freeAll(giveBack);
    }
    if (made != nullptr) {
        prefetchNext(parent);
        waitUntilRead(*made);
        if (writeBehind::failed()) {
            // The helper may still read it: it is given back as one the walk never reaches.
            Listing* giveBack = nullptr;
            {
                Holding held(lock);
                abandon(*made, giveBack);
            }
            freeAll(giveBack);
            return nullptr;
        }
        takeFromWindow(*made);
        if (made->state.load(std::memory_order_acquire) == State::ready) return made;
        // The helper was short of something: the walk reads it afresh.
    } else {
        const char* at = parent.entries + entry;
        made = newListing(&parent, index, at + 2, std::uint8_t(at[1]));
        if (made == nullptr) return nullptr;
    }
    if (readHere(*made)) return made;
    freeListing(made);
    return nullptr;
}

}  // namespace

Listing* begin(const char* path, std::size_t length)
{
    onTheWalksThread();
    if (walkState.mode == Mode::unknown) decideMode();
    if (walkState.mode == Mode::off) return nullptr;
    if (length == 0) {
        while (walkState.depth > 0) leave(walkState.path[--walkState.depth]);
        Listing* root = newListing(nullptr, 0, "", 0);
        if (root == nullptr) return nullptr;
        if (!readHere(*root)) {
            freeListing(root);
            return nullptr;
        }
        walkState.path[walkState.depth++] = root;
        ++root->searches;
        return root;
    }
    // The parent is on the walk's path; what lies beyond it is done with.
    std::size_t parentLength = length;
    while (parentLength > 0 && path[parentLength - 1] != '\\') --parentLength;
    const char* name = path + parentLength;
    if (parentLength > 0) --parentLength;
    std::size_t nameLength = length - std::size_t(name - path);
    std::size_t depth = walkState.depth;
    while (depth > 0 && !(walkState.path[depth - 1]->pathLength == parentLength &&
                          std::memcmp(walkState.path[depth - 1]->path, path, parentLength) == 0))
        --depth;
    if (depth == 0) return nullptr;
    while (walkState.depth > depth) leave(walkState.path[--walkState.depth]);
    Listing& parent = *walkState.path[walkState.depth - 1];
    // The child, from where the walk's last one was.
    std::size_t offset = parent.walkOffset, entry = 0;
    std::uint32_t index = parent.walked;
    bool found = false;
    while (!found && nextChild(parent, offset, entry)) {
        const char* at = parent.entries + entry;
        found = std::uint8_t(at[1]) == nameLength && std::memcmp(at + 2, name, nameLength) == 0;
        if (!found) ++index;
    }
    if (!found) return nullptr;
    parent.walkOffset = offset;
    parent.walked = index + 1;
    Listing* listing = reach(parent, index, entry, offset);
    if (listing == nullptr) return nullptr;
    ++listing->searches;
    // Deeper than any path that fits: nothing below it is read ahead.
    if (walkState.depth < deepest)
        walkState.path[walkState.depth++] = listing;
    else
        leave(listing);
    return listing;
}

void finished(Listing& listing)
{
    onTheWalksThread();
    if (--listing.searches != 0 || !listing.left.load(std::memory_order_relaxed)) return;  // the walk's own store
    if (std::size_t size = listing.pagesSize; size != 0) {
        listing.~Listing();
        host::releasePages(&listing, size);
        return;
    }
    freeListing(&listing);
    // The pool stayed open for the searches that still read it after the read-ahead stopped.
    if (walkState.listingsStillSearched > 0 && --walkState.listingsStillSearched == 0 && walkState.mode != Mode::on)
        pool::close();
}

ErrorNumber openFailure(const Listing& listing) { return listing.openFailure; }

Listing* keepRest(Listing& listing, std::size_t& position)
{
    onTheWalksThread();
    if (listing.pagesSize != 0) return nullptr;  // apart already
    std::size_t rest = listing.entriesLength - position;
    std::size_t size = sizeof(Listing) + rest;
    void* pages = host::reservePages(size);
    if (pages == nullptr) return nullptr;
    auto* kept = new (pages) Listing;
    kept->pagesSize = size;
    kept->entries = kept->inlineEntries = static_cast<char*>(pages) + sizeof(Listing);
    std::memcpy(kept->entries, listing.entries + position, rest);
    kept->entriesLength = kept->entriesCapacity = rest;
    kept->endNumber = listing.endNumber;
    kept->state.store(State::ready, std::memory_order_relaxed);
    kept->searches = 1;
    kept->left.store(true, std::memory_order_relaxed);
    finished(listing);
    position = 0;
    return kept;
}

bool entry(const Listing& listing, std::size_t& position, const char*& name, std::uint8_t& nameLength,
           std::uint8_t& attributes, std::uint64_t& resumeAt, ErrorNumber& endNumber)
{
    if (position >= listing.entriesLength) {
        endNumber = listing.endNumber;
        return false;
    }
    const char* at = listing.entries + position;
    attributes = entryAttributes(at);
    nameLength = std::uint8_t(at[1]);
    name = at + 2;
    resumeAt = resumePosition(at);
    position += entrySize(at);
    return true;
}

}  // namespace platform::readAhead
