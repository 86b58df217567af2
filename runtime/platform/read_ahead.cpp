// Read-ahead of directories on helper threads. Every directory read becomes a listing with a key,
// its child-index path from the root, so that the walk's depth-first order is the keys' order.
// Listings whose children are not all claimed wait in a heap ordered by their next child's key,
// so a helper always takes the directory that comes first in the walk. Each listing keeps the
// children made from it in walk order: the walk takes its next one from the front, and one it
// passes over, or one whose parent it leaves, will never be reached and is given back.
//
// The window counts what the helpers have made and the walk has not reached: the listing the walk
// is working through, however large, is not in it. Helpers run no program code, take no signal,
// and leave the walk the descriptors and memory it needs: a helper short of either leaves the
// directory to the walk, and when the program's heap cannot grow, the read-ahead gives back all
// it holds and stops.
#include "runtime/platform/read_ahead.h"

#include "runtime/directory_walk.h"
#include "runtime/internal/compiler.h"
#include "runtime/platform/directory_entries.h"
#include "runtime/platform/host.h"
#include "runtime/platform/pool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace platform::readAhead {

enum class State : std::uint8_t { reading, ready, dropped };

struct Listing {
    char* path = nullptr;  // the old syntax below the root, "a\b"
    std::size_t pathLength = 0;
    std::uint16_t oldLength = 1;  // of its path with a "\" at both ends
    std::uint16_t keyLength = 0;
    std::uint32_t* key = nullptr;
    std::atomic<State> state {State::reading};
    std::atomic<bool> abandoned {false};  // the walk will never reach it
    bool byHelper = false;  // a helper reads it, and gives it back if it is abandoned meanwhile
    ErrorNumber openFailure = 0;
    ErrorNumber endNumber = error::noMoreFiles;
    // Entries: attribute, name length, name bytes, and where reading the directory goes on after
    // the entry (the host's position); in directory order. In a block of the pool, or in pages of
    // their own when they are larger than its largest.
    char* entries = nullptr;
    std::size_t entriesLength = 0;
    std::size_t entriesCapacity = 0;
    std::size_t blockSize = 0;  // of the block the listing itself, its key and path are in
    std::size_t pagesSize = 0;  // a search's rest in pages of its own (keepRest): their size
    // The block's room after them, where the entries of a small directory go.
    char* inlineEntries = nullptr;
    std::size_t inlineCapacity = 0;
    std::uint32_t childCount = 0;  // the entries the walk will descend into
    // Under the lock.
    std::size_t bytes = 0;
    std::uint32_t claimed = 0;        // children made so far, by a helper or by the walk
    std::size_t claimOffset = 0;      // where the next child's entry is looked for
    // Where it is in the heap; SIZE_MAX: not there. Changed under the lock, read by the walk.
    std::atomic<std::size_t> heapIndex {SIZE_MAX};
    std::uint32_t unclaimedCounted = 0;  // of its children, in unclaimed while it is in the heap
    // The children made and not yet taken by the walk, the newest first: helpers push under the
    // lock, and the walk takes them all at once without it.
    std::atomic<Listing*> made {nullptr};
    Listing* nextMade = nullptr;  // in its parent's stack, the walk's list, or a list to give back
    // The walk's own.
    Listing* taken = nullptr;    // children it took from the made stack, in walk order
    std::uint32_t walked = 0;    // children the walk has gone past
    std::size_t walkOffset = 0;  // where its next child's entry is looked for
    int searching = 0;           // searches in progress over it
    std::atomic<bool> left {false};  // the walk is done with it: given back when no search reads it
};

namespace {

constexpr std::size_t windowListings = 4096;
constexpr std::size_t windowBytes = 4 * 1024 * 1024;
// The window, and room for the listings on the walk's path and those helpers still read.
constexpr std::size_t poolBytes = windowBytes + 2 * 1024 * 1024;
constexpr std::size_t firstHelpers = 8;
constexpr std::size_t mostHelpers = 96;
// What the walk keeps of the descriptors the process may still open, and what a helper needs
// (two while a path is opened a step at a time).
constexpr std::size_t walkDescriptors = 8;
constexpr std::size_t helperDescriptors = 2;
// What a helper takes at once while reads are quick: fewer turns of the lock, each for a few
// neighbours in the walk; more of them where there is that much for every helper to take, so
// that in a narrow part of the tree no helper takes what the others would have read beside it.
// While reads wait for the disk, one at a time, so that none waits behind another's slow read.
constexpr std::size_t batchSize = 8;
constexpr std::size_t wideBatchSize = 32;
constexpr auto spinWait = std::chrono::microseconds(50);
constexpr std::size_t deepest = walk::longestPath / 2 + 2;
// What a listing's own block keeps for the entries of a small directory.
constexpr std::size_t inlineRoom = 160;
constexpr std::size_t heapCapacity = 2 * windowListings + deepest;

// Neither the lock nor the conditions allocate: a process under a memory limit may have no room.
std::mutex lock;
std::condition_variable workWaiting;   // helpers wait here
std::condition_variable listingReady;  // the walk waits here

enum class Mode { unknown, on, off };
Mode mode = Mode::unknown;  // the walk's own
bool allowed = false;
bool released = false;  // memory ran short: nothing is read ahead for the rest of the run
unsigned processorCount = 1;

// Under the lock.
bool stopping = false;
std::size_t helperCount = 0;
std::size_t helperLimit = 0;
std::size_t helpersIdle = 0;
std::size_t helpersReading = 0;
bool waitingForDescriptors = false;
// Set by a helper that sleeps for want of room in the window; the walk wakes it.
std::atomic<bool> helpersWaitForRoom {false};
// Made by helpers and neither reached by the walk nor abandoned: changed by helpers under the
// lock, and by the walk without it as it reaches them.
std::atomic<std::size_t> aheadCount {0};
std::atomic<std::size_t> aheadBytes {0};
// Whether reads wait for the disk: most of their time is not the processor's.
std::uint64_t readWall = 0;
std::uint64_t readProcessor = 0;
bool readsWait = false;
bool readsTimed = false;  // until a reading was timed, a helper takes one at a time
Listing* heap[heapCapacity];
std::size_t heapCount = 0;
// The children of the listings in the heap that no one has made yet.
std::size_t unclaimed = 0;

std::atomic<Listing*> walkWaitsFor {nullptr};

// Listings that searches still read after the read-ahead stopped: the walk's own.
std::size_t stillSearched = 0;

// The reader the walk reads listings with itself; given back when the read-ahead stops.
host::DirectoryReader* walkReader = nullptr;

// The walk's side: the listings on the way from the root to where the walk is.
Listing* walkPath[deepest];
std::size_t walkDepth = 0;

// True when left's next child comes before right's in the walk.
bool before(const Listing* left, const Listing* right)
{
    std::uint16_t leftLength = std::uint16_t(left->keyLength + 1), rightLength = std::uint16_t(right->keyLength + 1);
    for (std::uint16_t index = 0; index < leftLength && index < rightLength; ++index) {
        std::uint32_t a = index < left->keyLength ? left->key[index] : left->claimed;
        std::uint32_t b = index < right->keyLength ? right->key[index] : right->claimed;
        if (a != b) return a < b;
    }
    return leftLength < rightLength;
}

void place(std::size_t at, Listing* listing)
{
    heap[at] = listing;
    listing->heapIndex = at;
}

void siftUp(std::size_t at)
{
    Listing* moving = heap[at];
    while (at > 0 && before(moving, heap[(at - 1) / 2])) {
        place(at, heap[(at - 1) / 2]);
        at = (at - 1) / 2;
    }
    place(at, moving);
}

void siftDown(std::size_t at)
{
    Listing* moving = heap[at];
    for (;;) {
        std::size_t smallest = at, left = 2 * at + 1, right = left + 1;
        const Listing* best = moving;
        if (left < heapCount && before(heap[left], best)) smallest = left, best = heap[left];
        if (right < heapCount && before(heap[right], best)) smallest = right;
        if (smallest == at) break;
        place(at, heap[smallest]);
        at = smallest;
    }
    place(at, moving);
}

void removeFromHeap(Listing& listing)
{
    std::size_t at = listing.heapIndex;
    if (at == SIZE_MAX) return;
    listing.heapIndex = SIZE_MAX;
    unclaimed -= listing.unclaimedCounted;
    listing.unclaimedCounted = 0;
    Listing* last = heap[--heapCount];
    if (at == heapCount) return;
    place(at, last);
    siftDown(at);
    siftUp(last->heapIndex);
}

// The listing's children wait for helpers while some are not yet claimed.
void updateHeap(Listing& listing)
{
    bool waiting = listing.claimed < listing.childCount && !listing.abandoned && !listing.left;
    if (!waiting) {
        removeFromHeap(listing);
        return;
    }
    if (listing.heapIndex != SIZE_MAX) {
        siftDown(listing.heapIndex);
    } else if (heapCount < heapCapacity) {
        place(heapCount, &listing);
        siftUp(heapCount++);
    } else {
        return;
    }
    std::uint32_t unclaimedNow = listing.childCount - listing.claimed;
    unclaimed = unclaimed - listing.unclaimedCounted + unclaimedNow;
    listing.unclaimedCounted = unclaimedNow;
}

void giveEntries(char* entries, std::size_t capacity)
{
    if (capacity > pool::largestBlock)
        host::releasePages(entries, capacity);
    else
        pool::give(entries, capacity);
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
        Listing* next = list->nextMade;
        freeListing(list);
        list = next;
    }
}

// A new listing for a child of parent (nullptr for the root); nullptr when no memory is left.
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
        listing->oldLength = std::uint16_t(parent->oldLength + nameLength + 1);
    }
    std::memcpy(listing->path + pathLength - nameLength, name, nameLength);
    listing->path[pathLength] = '\0';
    listing->pathLength = pathLength;
    listing->keyLength = keyLength;
    listing->bytes = blockSize;
    return listing;
}

std::uint32_t indexOf(const Listing& listing) { return listing.key[listing.keyLength - 1]; }

constexpr std::size_t entrySize(std::size_t nameLength) { return 2 + nameLength + sizeof(std::uint64_t); }

bool appendEntry(Listing& listing, std::uint8_t attributes, const char* name, std::size_t length,
                 std::uint64_t resumeAt)
{
    if (listing.entriesLength + entrySize(length) > listing.entriesCapacity) {
        std::size_t capacity = listing.entriesCapacity < 512 ? 512 : listing.entriesCapacity * 2;
        while (capacity < listing.entriesLength + entrySize(length)) capacity *= 2;
        char* grown = nullptr;
        if (capacity > pool::largestBlock)
            grown = static_cast<char*>(host::reservePages(capacity));
        else
            grown = static_cast<char*>(pool::take(capacity, capacity));
        if (grown == nullptr) return false;
        if (listing.entriesLength > 0) std::memcpy(grown, listing.entries, listing.entriesLength);
        if (listing.entries != listing.inlineEntries) giveEntries(listing.entries, listing.entriesCapacity);
        listing.entries = grown;
        listing.entriesCapacity = capacity;
    }
    char* at = listing.entries + listing.entriesLength;
    at[0] = char(attributes);
    at[1] = char(std::uint8_t(length));
    std::memcpy(at + 2, name, length);
    std::memcpy(at + 2 + length, &resumeAt, sizeof resumeAt);
    listing.entriesLength += entrySize(length);
    return true;
}

// The next entry from offset on that the walk descends into; its offset, and offset moved past it.
bool nextChild(const Listing& listing, std::size_t& offset, std::size_t& entry)
{
    while (offset < listing.entriesLength) {
        const char* at = listing.entries + offset;
        auto length = std::uint8_t(at[1]);
        entry = offset;
        offset += entrySize(length);
        if (walk::entersEntry(std::uint8_t(at[0]), at + 2, length, listing.oldLength)) return true;
    }
    return false;
}

enum class Outcome { complete, shortOfDescriptors, shortOfMemory };

// Reads the whole directory into the listing; when the reader is short of something, nothing
// was learnt about the directory and the listing is as it was.
Outcome readListing(Listing& listing, host::DirectoryReader& reader)
{
    if (ErrorNumber failure = host::openDirectory(reader, listing.path, true)) {
        if (failure == error::tooManyOpenFiles) return Outcome::shortOfDescriptors;
        if (failure == error::notEnoughMemory) return Outcome::shortOfMemory;
        listing.openFailure = failure;
        return Outcome::complete;
    }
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

// Forgets what a reading that fell short put into the listing.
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

// What the entries took beyond the listing's own block.
std::size_t dataBytes(const Listing& listing)
{
    return listing.entries == listing.inlineEntries ? 0 : listing.entriesCapacity;
}

bool windowHasRoom() { return aheadCount < windowListings && aheadBytes < windowBytes; }

// Helpers that found the window full sleep until an eighth of it is free again, so that each
// wakes for a run of work rather than for every listing the walk reaches.
bool windowHasRoomToRefill()
{
    return aheadCount + windowListings / 8 <= windowListings && aheadBytes + windowBytes / 8 <= windowBytes;
}

// Under the lock: one idle helper is woken when there is work it may take; a helper that takes
// work and leaves more wakes the next, so that as many wake as the work can use.
void wakeHelpers()
{
    if (helpersIdle > 0 && heapCount > 0 && windowHasRoomToRefill()) workWaiting.notify_one();
}

void abandon(Listing& listing, Listing*& giveBack);

void abandonAll(Listing* list, Listing*& giveBack)
{
    while (list != nullptr) {
        Listing* next = list->nextMade;
        abandon(*list, giveBack);
        list = next;
    }
}

// Under the lock: the listing and everything made below it will never be reached. Listings a
// helper still reads are given back by it; the others go on the list to give back.
void abandon(Listing& listing, Listing*& giveBack)
{
    listing.abandoned = true;
    --aheadCount;
    aheadBytes -= listing.bytes;
    removeFromHeap(listing);
    abandonAll(listing.made.exchange(nullptr), giveBack);
    abandonAll(listing.taken, giveBack);
    listing.taken = nullptr;
    if (listing.byHelper && listing.state.load() == State::reading) return;
    listing.nextMade = giveBack;
    giveBack = &listing;
}

// Under the lock: the next child in the walk's order that no one has made, made now and put in
// its parent's list; nullptr when there is none, or no memory for it.
Listing* claimNext()
{
    while (heapCount > 0) {
        Listing& parent = *heap[0];
        std::size_t entry = 0;
        if (!nextChild(parent, parent.claimOffset, entry)) {
            parent.claimed = parent.childCount;
            updateHeap(parent);
            continue;
        }
        std::uint32_t index = parent.claimed++;
        const char* at = parent.entries + entry;
        Listing* child = newListing(&parent, index, at + 2, std::uint8_t(at[1]));
        if (child != nullptr) {
            child->byHelper = true;
            // The walk may take the whole stack meanwhile, without the lock.
            Listing* top = parent.made.load();
            do {
                child->nextMade = top;
            } while (!parent.made.compare_exchange_weak(top, child));
            ++aheadCount;
            aheadBytes += child->bytes;
        }
        // Only now may it leave the heap: the walk gives back a listing outside the heap and with
        // no child made without taking the lock.
        updateHeap(parent);
        return child;
    }
    return nullptr;
}

// Under the lock: a listing whose reading ended is ready for the walk, or is left to it.
void finishReading(Listing& listing, Outcome outcome, Listing*& giveBack)
{
    if (listing.abandoned) {
        listing.nextMade = giveBack;
        giveBack = &listing;
        return;
    }
    if (outcome == Outcome::complete) {
        std::size_t added = dataBytes(listing);
        listing.bytes += added;
        aheadBytes += added;
        updateHeap(listing);
    } else {
        clearListing(listing);
    }
    listing.state = outcome == Outcome::complete ? State::ready : State::dropped;
    if (walkWaitsFor.load() == &listing) listingReady.notify_one();
}

void noteRead(std::uint64_t wall, std::uint64_t processor)
{
    readWall += wall;
    readProcessor += processor;
    // The last few hundred reads tell; a read that waits a tenth of a millisecond or more for
    // the disk makes more helpers worth their while.
    if (readWall > 1000000) {
        readWall /= 2;
        readProcessor /= 2;
    }
    readsWait = readWall > 2 * readProcessor + 100;
    readsTimed = true;
}

std::uint64_t microsecondsNow()
{
    return std::uint64_t(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

void helperMain(void*)
{
    host::DirectoryReader* reader = host::newDirectoryReader();
    Listing* work[wideBatchSize];
    Outcome outcomes[wideBatchSize];
    std::unique_lock<std::mutex> held(lock);
    while (!stopping && reader != nullptr) {
        std::size_t count = 0, most = readsWait || !readsTimed ? 1 : batchSize;
        if (most == batchSize && unclaimed >= helperCount * wideBatchSize) most = wideBatchSize;
        while (count < most && windowHasRoom()) {
            Listing* next = claimNext();
            if (next == nullptr) break;
            work[count++] = next;
        }
        if (count == 0) {
            if (!windowHasRoom()) helpersWaitForRoom = true;
            // Blocks a sleeping helper kept would be missing from the window of those that work.
            pool::giveCache();
            ++helpersIdle;
            workWaiting.wait(held);
            --helpersIdle;
            continue;
        }
        wakeHelpers();
        ++helpersReading;
        held.unlock();
        std::uint64_t startWall = microsecondsNow(), startProcessor = host::threadMicroseconds();
        for (std::size_t item = 0; item < count; ++item)
            outcomes[item] = work[item]->abandoned ? Outcome::shortOfMemory : readListing(*work[item], *reader);
        std::uint64_t wall = microsecondsNow() - startWall, processor = host::threadMicroseconds() - startProcessor;
        held.lock();
        --helpersReading;
        if (helpersReading == 0 && waitingForDescriptors) listingReady.notify_one();
        noteRead(wall, processor);
        // While reads wait for the disk there are many helpers, and the lock is seldom met.
        if (readsWait) pool::giveCache();
        Listing* giveBack = nullptr;
        for (std::size_t item = 0; item < count; ++item) finishReading(*work[item], outcomes[item], giveBack);
        wakeHelpers();
        if (giveBack != nullptr) {
            held.unlock();
            freeAll(giveBack);
            held.lock();
        }
    }
    held.unlock();
    host::freeDirectoryReader(reader);
}

// Under the lock.
bool startHelper()
{
    if (helperCount >= helperLimit || stopping) return false;
    if (!host::startHelper(helperMain, nullptr)) return false;
    ++helperCount;
    return true;
}

void decideMode()
{
    mode = Mode::off;
    processorCount = host::processors();
    if (!allowed || processorCount < 2) return;
    std::size_t left = host::descriptorsLeft();
    std::size_t spare = left > walkDescriptors ? left - walkDescriptors : 0;
    std::size_t limit = spare / helperDescriptors;
    if (limit == 0 || !pool::open(poolBytes)) return;
    host::prepareHelperMemory();
    std::lock_guard<std::mutex> held(lock);
    helperLimit = limit < mostHelpers ? limit : mostHelpers;
    std::size_t wanted = processorCount < firstHelpers ? processorCount : firstHelpers;
    while (helperCount < wanted && startHelper()) {}
    if (helperCount > 0)
        mode = Mode::on;
    else
        pool::close();
}

// The walk reads the listing itself. When the process is out of descriptors, the helpers' are
// waited for, and then the walk gets what it alone would get. False when it is short of memory.
bool readHere(Listing& listing)
{
    if (walkReader == nullptr) walkReader = host::newDirectoryReader();
    if (walkReader == nullptr) return false;
    host::DirectoryReader* reader = walkReader;
    Outcome outcome = readListing(listing, *reader);
    if (outcome == Outcome::shortOfDescriptors) {
        {
            std::unique_lock<std::mutex> held(lock);
            waitingForDescriptors = true;
            listingReady.wait(held, [] { return helpersReading == 0; });
            waitingForDescriptors = false;
        }
        clearListing(listing);
        outcome = readListing(listing, *reader);
        if (outcome == Outcome::shortOfDescriptors) {
            clearListing(listing);
            listing.openFailure = error::tooManyOpenFiles;
            outcome = Outcome::complete;
        }
    }
    if (outcome != Outcome::complete) return false;
    std::lock_guard<std::mutex> held(lock);
    listing.bytes += dataBytes(listing);
    listing.state = State::ready;
    updateHeap(listing);
    wakeHelpers();
    return true;
}

// The walk is done with the listing and everything below it.
void leave(Listing* listing)
{
    listing->left = true;
    // As a rule the walk has taken every child made from it, and it is out of the heap.
    if (listing->heapIndex.load() != SIZE_MAX || listing->made.load() != nullptr || listing->taken != nullptr) {
        Listing* giveBack = nullptr;
        {
            std::lock_guard<std::mutex> held(lock);
            removeFromHeap(*listing);
            abandonAll(listing->made.exchange(nullptr), giveBack);
            abandonAll(listing->taken, giveBack);
            listing->taken = nullptr;
            wakeHelpers();
        }
        freeAll(giveBack);
    }
    if (listing->searching == 0) freeListing(listing);
}

void waitUntilRead(Listing& listing)
{
    if (listing.state.load() != State::reading) return;
    // A warm directory is read in microseconds: where there are processors to spare, waiting
    // that long costs less than sleeping.
    if (processorCount >= 4) {
        auto started = std::chrono::steady_clock::now();
        while (listing.state.load() == State::reading && std::chrono::steady_clock::now() - started < spinWait)
            for (int pause = 0; pause < 64; ++pause) cpuRelax();
    }
    if (listing.state.load() != State::reading) return;
    std::unique_lock<std::mutex> held(lock);
    // The walk waits: while reads wait for the disk, one more helper keeps one more in flight.
    if (readsWait && helpersIdle == 0) startHelper();
    walkWaitsFor = &listing;
    listingReady.wait(held, [&] { return listing.state.load() != State::reading; });
    walkWaitsFor = nullptr;
}

// The walk has reached a listing a helper made: it leaves the window, and helpers that waited
// for room are woken once there is room enough.
void takeFromWindow(const Listing& listing)
{
    --aheadCount;
    aheadBytes -= listing.bytes;
    if (helpersWaitForRoom.load() && windowHasRoomToRefill()) {
        std::lock_guard<std::mutex> held(lock);
        helpersWaitForRoom = false;
        // One wakes; one that finds more work than it takes wakes the next.
        workWaiting.notify_one();
    }
}

// Moves the children made so far from the parent's stack to the end of the walk's own list, in
// walk order.
void takeMade(Listing& parent)
{
    Listing* newestFirst = parent.made.exchange(nullptr);
    Listing* oldestFirst = nullptr;
    while (newestFirst != nullptr) {
        Listing* next = newestFirst->nextMade;
        newestFirst->nextMade = oldestFirst;
        oldestFirst = newestFirst;
        newestFirst = next;
    }
    if (oldestFirst == nullptr) return;
    if (parent.taken == nullptr) {
        parent.taken = oldestFirst;
    } else {
        Listing* last = parent.taken;
        while (last->nextMade != nullptr) last = last->nextMade;
        last->nextMade = oldestFirst;
    }
}

// Under the lock: the children in the walk's list before index will never be reached (the tree
// changed under the walk).
void passBefore(Listing& parent, std::uint32_t index, Listing*& giveBack)
{
    while (parent.taken != nullptr && indexOf(*parent.taken) < index) {
        Listing* passed = parent.taken;
        parent.taken = passed->nextMade;
        abandon(*passed, giveBack);
    }
}

Listing* takeFirstIf(Listing& parent, std::uint32_t index)
{
    if (parent.taken == nullptr || indexOf(*parent.taken) != index) return nullptr;
    Listing* made = parent.taken;
    parent.taken = made->nextMade;
    made->nextMade = nullptr;
    return made;
}

// The walk's next child made by a helper on another processor, with the key and path in its
// block: brought into the cache while the walk lists this one.
void prefetchNext(const Listing& parent)
{
    const char* next = reinterpret_cast<const char*>(parent.taken);
    if (next == nullptr) return;
    for (std::size_t line = 0; line < sizeof(Listing) + 128; line += 64) prefetch(next + line);
}

// The walk comes to its parent's child at index, whose entry is at entry. The children helpers
// made are taken from the parent's stack without the lock as a rule; where this one is not among
// them, the lock tells whether a helper has claimed it (it is then in the stack already) or the
// walk makes it itself, the helpers going on after it.
Listing* reach(Listing& parent, std::uint32_t index, std::size_t entry, std::size_t after)
{
    if (parent.taken == nullptr) takeMade(parent);
    Listing* made = takeFirstIf(parent, index);
    if (made == nullptr) {
        Listing* giveBack = nullptr;
        {
            std::lock_guard<std::mutex> held(lock);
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
        takeFromWindow(*made);
        if (made->state.load() == State::ready) return made;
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

void allow(bool allowing) { allowed = allowing; }

Listing* begin(const char* path, std::size_t length)
{
    if (mode == Mode::unknown) decideMode();
    if (mode == Mode::off) return nullptr;
    if (length == 0) {
        while (walkDepth > 0) leave(walkPath[--walkDepth]);
        Listing* root = newListing(nullptr, 0, "", 0);
        if (root == nullptr) return nullptr;
        if (!readHere(*root)) {
            freeListing(root);
            return nullptr;
        }
        walkPath[walkDepth++] = root;
        ++root->searching;
        return root;
    }
    // The parent is on the walk's path; what lies beyond it is done with.
    std::size_t parentLength = length;
    while (parentLength > 0 && path[parentLength - 1] != '\\') --parentLength;
    const char* name = path + parentLength;
    if (parentLength > 0) --parentLength;
    std::size_t nameLength = length - std::size_t(name - path);
    std::size_t depth = walkDepth;
    while (depth > 0 && !(walkPath[depth - 1]->pathLength == parentLength &&
                          std::memcmp(walkPath[depth - 1]->path, path, parentLength) == 0))
        --depth;
    if (depth == 0) return nullptr;
    while (walkDepth > depth) leave(walkPath[--walkDepth]);
    Listing& parent = *walkPath[walkDepth - 1];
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
    ++listing->searching;
    // Deeper than any path that fits: nothing below it is read ahead.
    if (walkDepth < deepest)
        walkPath[walkDepth++] = listing;
    else
        leave(listing);
    return listing;
}

void finished(Listing& listing)
{
    if (--listing.searching != 0 || !listing.left) return;
    if (std::size_t size = listing.pagesSize; size != 0) {
        listing.~Listing();
        host::releasePages(&listing, size);
        return;
    }
    freeListing(&listing);
    // The pool stayed open for the searches that still read it after the read-ahead stopped.
    if (stillSearched > 0 && --stillSearched == 0 && mode != Mode::on) pool::close();
}

ErrorNumber openFailure(const Listing& listing) { return listing.openFailure; }

Listing* keepRest(Listing& listing, std::size_t& position)
{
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
    kept->state = State::ready;
    kept->searching = 1;
    kept->left = true;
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
    attributes = std::uint8_t(listing.entries[position]);
    nameLength = std::uint8_t(listing.entries[position + 1]);
    name = listing.entries + position + 2;
    std::memcpy(&resumeAt, name + nameLength, sizeof resumeAt);
    position += entrySize(nameLength);
    return true;
}

bool stop()
{
    if (mode != Mode::on) {
        if (!released) mode = Mode::unknown;
        return false;
    }
    mode = released ? Mode::off : Mode::unknown;
    Listing* giveBack = nullptr;
    {
        std::lock_guard<std::mutex> held(lock);
        stopping = true;
        for (std::size_t depth = 0; depth < walkDepth; ++depth) {
            Listing& listing = *walkPath[depth];
            abandonAll(listing.made.exchange(nullptr), giveBack);
            abandonAll(listing.taken, giveBack);
            listing.taken = nullptr;
            listing.left = true;
            removeFromHeap(listing);
        }
        workWaiting.notify_all();
    }
    // Each helper ends after the reading it is in; then its memory, its stack too, is free.
    host::joinHelpers();
    freeAll(giveBack);
    // A listing that a search still reads is given back when that search ends; the pool with it.
    for (std::size_t depth = 0; depth < walkDepth; ++depth) {
        if (walkPath[depth]->searching == 0)
            freeListing(walkPath[depth]);
        else
            ++stillSearched;
    }
    walkDepth = 0;
    host::freeDirectoryReader(walkReader);
    walkReader = nullptr;
    if (stillSearched == 0) pool::close();
    std::lock_guard<std::mutex> held(lock);
    stopping = false;
    helperCount = 0;
    readWall = readProcessor = 0;
    readsWait = readsTimed = false;
    return true;
}

bool release()
{
    released = true;
    return stop();
}

Statistics statistics()
{
    std::lock_guard<std::mutex> held(lock);
    bool workWaits = heapCount > 0 && windowHasRoomToRefill();
    return {helperCount, helpersIdle, aheadCount.load(), aheadBytes.load(), readsWait, workWaits};
}

}  // namespace platform::readAhead
