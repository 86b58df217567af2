// Read-ahead of directories on helper threads. Every directory that is read becomes a listing
// with a key, its child-index path from the root, so that the walk's depth-first order is the
// keys' order. A listing's subdirectories wait behind a cursor in a heap keyed by the next
// child's key, so a helper always takes the child that comes first in the walk. Each child has
// a slot in its parent; whoever fills the slot first (a helper ahead of the walk, or the walk
// itself when no helper got there) reads the directory, so none is read twice.
//
// The walk meets helpers only through those slots and each listing's state, and takes the lock
// only to wait for a helper, to hand over work, or to give back a batch of listings it is done
// with. Helpers run no program code, take no signal and use no memory of the program's heap; a
// helper short of descriptors or memory leaves the directory to the walk.
#include "runtime/platform/posix/read_ahead.h"

#include "runtime/platform/posix/directories.h"
#include "runtime/platform/posix/error_numbers.h"
#include "runtime/platform/posix/system_calls.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace platform::posix {

enum class ListingState : std::uint8_t { reading, ready, dropped };

struct Listing {
    char* path = nullptr;  // from the drive root, "/" between names
    std::size_t pathLength = 0;
    std::uint16_t oldLength = 1;  // of its path in the old syntax, "\" at both ends
    std::uint32_t* key = nullptr;
    std::uint16_t keyLength = 0;
    std::atomic<ListingState> state {ListingState::reading};
    ErrorNumber openFailure = 0;
    ErrorNumber endNumber = error::noMoreFiles;
    // Entries: attribute, name length, name bytes; in directory order.
    char* entries = nullptr;
    std::size_t entriesLength = 0;
    std::size_t entriesCapacity = 0;
    std::uint32_t* children = nullptr;  // offsets of the entries the walk will descend into
    std::atomic<Listing*>* slots = nullptr;  // each child's listing, once someone makes it
    std::uint32_t childCount = 0;
    std::uint32_t nextChild = 0;  // the cursor, under the lock
    std::uint32_t walkChild = 0;  // where the walk's search for its next child starts
    bool inCursorHeap = false;    // under the lock
    bool left = false;            // under the lock: the walk has gone past it
    std::atomic<int> inFlight {0};  // helpers that took a child and may still read the listing
    std::size_t bytes = 0;      // all it holds
    std::size_t dataBytes = 0;  // what reading it added
};

namespace {

constexpr std::size_t windowListings = 2048;
constexpr std::size_t windowBytes = 8 * 1024 * 1024;
constexpr std::size_t firstHelpers = 8;
constexpr std::size_t mostHelpers = 64;
// A wait for a helper longer than this means reads are slow (a cold disk): one more helper.
constexpr auto slowWait = std::chrono::microseconds(300);
constexpr auto spinWait = std::chrono::microseconds(50);
// What a helper takes at once: fewer turns of the lock, each for a few neighbours in the walk.
constexpr std::size_t batchSize = 8;
constexpr std::size_t readBufferSize = 32 * 1024;
constexpr std::size_t longestPath = 252;
constexpr std::size_t deepest = longestPath / 2 + 2;

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t workWaiting = PTHREAD_COND_INITIALIZER;   // helpers wait here
pthread_cond_t listingReady = PTHREAD_COND_INITIALIZER;  // the walk waits here

enum class Mode { unknown, on, off };
Mode mode = Mode::unknown;  // the walk's own
bool stopping = false;      // under the lock

pthread_t helpers[mostHelpers];
std::size_t helperCount = 0;  // under the lock
std::size_t helpersIdle = 0;  // under the lock

std::atomic<Listing*> walkWaitsFor {nullptr};
std::atomic<long> aheadCount {0};  // made by helpers, not yet reached by the walk
std::atomic<std::size_t> bytesHeld {0};
std::atomic<bool> windowFull {false};

// Listings whose cursor has children left, the smallest next key first. Under the lock.
Listing* cursorHeap[windowListings * 4];
std::size_t cursorCount = 0;

// The walk's side: the listings on the way from the root to where the walk is, and those it
// has left, waiting to be given back in one batch.
Listing* walkPath[deepest];
std::size_t walkDepth = 0;
Listing* leftBehind[1024];
std::size_t leftCount = 0;
Listing* graveyard[4096];
std::size_t graveCount = 0;

// True when left's next child comes before right's in the walk.
bool cursorBefore(const Listing* left, const Listing* right)
{
    std::uint16_t leftLength = std::uint16_t(left->keyLength + 1), rightLength = std::uint16_t(right->keyLength + 1);
    for (std::uint16_t index = 0; index < leftLength && index < rightLength; ++index) {
        std::uint32_t a = index < left->keyLength ? left->key[index] : left->nextChild;
        std::uint32_t b = index < right->keyLength ? right->key[index] : right->nextChild;
        if (a != b) return a < b;
    }
    return leftLength < rightLength;
}

void siftUp(std::size_t at)
{
    while (at > 0 && cursorBefore(cursorHeap[at], cursorHeap[(at - 1) / 2])) {
        std::swap(cursorHeap[at], cursorHeap[(at - 1) / 2]);
        at = (at - 1) / 2;
    }
}

void siftDown(std::size_t at)
{
    for (;;) {
        std::size_t smallest = at, left = 2 * at + 1, right = left + 1;
        if (left < cursorCount && cursorBefore(cursorHeap[left], cursorHeap[smallest])) smallest = left;
        if (right < cursorCount && cursorBefore(cursorHeap[right], cursorHeap[smallest])) smallest = right;
        if (smallest == at) return;
        std::swap(cursorHeap[at], cursorHeap[smallest]);
        at = smallest;
    }
}

// Under the lock.
void pushCursor(Listing* listing)
{
    if (listing->inCursorHeap || listing->nextChild >= listing->childCount) return;
    if (cursorCount == sizeof cursorHeap / sizeof *cursorHeap) return;
    cursorHeap[cursorCount] = listing;
    listing->inCursorHeap = true;
    siftUp(cursorCount++);
}

// Under the lock.
void removeCursor(Listing* listing)
{
    if (!listing->inCursorHeap) return;
    std::size_t at = 0;
    while (cursorHeap[at] != listing) ++at;
    cursorHeap[at] = cursorHeap[--cursorCount];
    if (at < cursorCount) {
        siftDown(at);
        siftUp(at);
    }
    listing->inCursorHeap = false;
}

void freeListing(Listing* listing)
{
    bytesHeld -= listing->bytes;
    std::free(listing->path);
    std::free(listing->key);
    std::free(listing->entries);
    std::free(listing->children);
    std::free(listing->slots);
    delete listing;
}

// A new listing for path below parent (nullptr for the root); nullptr when no memory is left.
Listing* newListing(const Listing* parent, std::uint32_t index, const char* name, std::size_t nameLength)
{
    auto* listing = new (std::nothrow) Listing;
    if (listing == nullptr) return nullptr;
    std::size_t parentLength = parent != nullptr ? parent->pathLength : 0;
    std::size_t pathLength = parentLength + (parentLength > 0 ? 1 : 0) + nameLength;
    std::uint16_t keyLength = parent != nullptr ? std::uint16_t(parent->keyLength + 1) : 0;
    listing->path = static_cast<char*>(std::malloc(pathLength + 1));
    listing->key = static_cast<std::uint32_t*>(std::malloc((keyLength + 1) * sizeof(std::uint32_t)));
    if (listing->path == nullptr || listing->key == nullptr) {
        freeListing(listing);
        return nullptr;
    }
    if (parent != nullptr) {
        std::memcpy(listing->path, parent->path, parentLength);
        if (parentLength > 0) listing->path[parentLength] = '/';
        std::memcpy(listing->key, parent->key, parent->keyLength * sizeof(std::uint32_t));
        listing->key[parent->keyLength] = index;
        listing->oldLength = std::uint16_t(parent->oldLength + nameLength + 1);
    }
    std::memcpy(listing->path + pathLength - nameLength, name, nameLength);
    listing->path[pathLength] = '\0';
    listing->pathLength = pathLength;
    listing->keyLength = keyLength;
    listing->bytes = sizeof *listing + pathLength + 1 + (keyLength + 1) * sizeof(std::uint32_t);
    bytesHeld += listing->bytes;
    return listing;
}

bool appendEntry(Listing& listing, std::uint8_t attribute, const char* name, std::size_t length)
{
    if (listing.entriesLength + 2 + length > listing.entriesCapacity) {
        std::size_t capacity = listing.entriesCapacity == 0 ? 512 : listing.entriesCapacity * 2;
        while (capacity < listing.entriesLength + 2 + length) capacity *= 2;
        auto* grown = static_cast<char*>(std::realloc(listing.entries, capacity));
        if (grown == nullptr) return false;
        listing.entries = grown;
        listing.entriesCapacity = capacity;
    }
    char* at = listing.entries + listing.entriesLength;
    at[0] = char(attribute);
    at[1] = char(std::uint8_t(length));
    std::memcpy(at + 2, name, length);
    listing.entriesLength += 2 + length;
    return true;
}

bool isDotOrDotDot(const char* name, std::size_t length)
{
    return (length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.');
}

// The entries the walk descends into: directories other than "." and "..", whose path still
// fits (the walk leaves longer ones out), each with an empty slot.
bool findChildren(Listing& listing)
{
    std::uint32_t count = 0;
    for (std::size_t at = 0; at < listing.entriesLength; at += 2 + std::uint8_t(listing.entries[at + 1])) {
        auto attributes = std::uint8_t(listing.entries[at]);
        auto length = std::uint8_t(listing.entries[at + 1]);
        if ((attributes & attribute::directory) != 0 && !isDotOrDotDot(listing.entries + at + 2, length) &&
            listing.oldLength + length + 1u <= longestPath)
            ++count;
    }
    if (count == 0) return true;
    listing.children = static_cast<std::uint32_t*>(std::malloc(count * sizeof(std::uint32_t)));
    listing.slots = static_cast<std::atomic<Listing*>*>(std::malloc(count * sizeof(std::atomic<Listing*>)));
    if (listing.children == nullptr || listing.slots == nullptr) return false;
    for (std::size_t at = 0; at < listing.entriesLength; at += 2 + std::uint8_t(listing.entries[at + 1])) {
        auto attributes = std::uint8_t(listing.entries[at]);
        auto length = std::uint8_t(listing.entries[at + 1]);
        if ((attributes & attribute::directory) == 0 || isDotOrDotDot(listing.entries + at + 2, length) ||
            listing.oldLength + length + 1u > longestPath)
            continue;
        new (&listing.slots[listing.childCount]) std::atomic<Listing*>(nullptr);
        listing.children[listing.childCount++] = std::uint32_t(at);
    }
    return true;
}

// Reads the whole directory into the listing. False when the reader ran out of descriptors or
// memory: then nothing was learnt about the directory.
bool readListing(Listing& listing, char* buffer)
{
    int directory = openDirectory(listing.pathLength == 0 ? "." : listing.path, true);
    if (directory < 0) {
        int failure = errno;
        if (failure == EMFILE || failure == ENFILE || failure == ENOMEM) return false;
        listing.openFailure = openFailureFor(failure);
        return true;
    }
    bool complete = true;
    while (complete) {
        ssize_t got = retryInterrupted([&] { return systemCalls.getdents64(directory, buffer, readBufferSize); });
        if (got < 0) {
            int failure = errno;
            if (failure == ENOMEM) complete = false;
            listing.endNumber = errorNumberFor(failure, Transfer::reading);
            break;
        }
        if (got == 0) break;
        for (ssize_t at = 0; at < got && complete;) {
            auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            std::uint8_t attributes = attributesOf(directory, *entry);
            if (!admitted(attributes, listingMask)) continue;
            std::size_t length = std::strlen(entry->d_name);
            complete = appendEntry(listing, attributes, entry->d_name, length > 255 ? 255 : length);
        }
    }
    systemCalls.close(directory);
    complete = complete && findChildren(listing);
    listing.dataBytes = listing.entriesCapacity + listing.childCount * (sizeof(std::uint32_t) + sizeof(Listing*));
    listing.bytes += listing.dataBytes;
    bytesHeld += listing.dataBytes;
    return complete;
}

bool windowHasRoom() { return aheadCount < long(windowListings) && bytesHeld < windowBytes; }

// Under the lock: a helper's next pieces of work, new listings in their parents' slots, in the
// walk's order; how many. Drops the lock while it makes the listings.
std::size_t takeWork(Listing** work, std::size_t most)
{
    struct Claim {
        Listing* parent;
        std::uint32_t index;
    } claims[batchSize];
    std::size_t claimed = 0;
    while (cursorCount > 0 && claimed < most) {
        Listing* parent = cursorHeap[0];
        std::uint32_t index = parent->nextChild++;
        if (parent->nextChild >= parent->childCount) {
            cursorHeap[0] = cursorHeap[--cursorCount];
            parent->inCursorHeap = false;
        }
        siftDown(0);
        if (parent->slots[index].load() != nullptr) continue;
        ++parent->inFlight;
        claims[claimed++] = {parent, index};
    }
    if (claimed == 0) return 0;
    pthread_mutex_unlock(&lock);
    std::size_t made = 0;
    for (std::size_t item = 0; item < claimed; ++item) {
        Listing* parent = claims[item].parent;
        std::uint32_t index = claims[item].index;
        const char* entry = parent->entries + parent->children[index];
        Listing* listing = newListing(parent, index, entry + 2, std::uint8_t(entry[1]));
        Listing* empty = nullptr;
        if (listing != nullptr) {
            ++aheadCount;
            if (parent->slots[index].compare_exchange_strong(empty, listing)) {
                // The helper's own hold, until its children's cursor is handed over.
                ++listing->inFlight;
                work[made++] = listing;
            } else {
                --aheadCount;
                freeListing(listing);
            }
        }
        // From here on the walk may give the parent back.
        --parent->inFlight;
    }
    pthread_mutex_lock(&lock);
    return made;
}

// Makes a listing that the walk reads ready for it.
void publish(Listing& listing, bool complete)
{
    listing.state = complete ? ListingState::ready : ListingState::dropped;
    if (walkWaitsFor.load() == &listing) {
        pthread_mutex_lock(&lock);
        pthread_cond_signal(&listingReady);
        pthread_mutex_unlock(&lock);
    }
}

// Under the lock: the listing's children wait for helpers, unless the walk has left it.
void handOverChildren(Listing& listing, bool complete)
{
    if (complete && !listing.left && listing.childCount > 0) {
        pushCursor(&listing);
        if (helpersIdle > 0) pthread_cond_signal(&workWaiting);
    }
    --listing.inFlight;
}

void* helperMain(void*)
{
    char* buffer = static_cast<char*>(std::malloc(readBufferSize));
    Listing* work[batchSize];
    bool complete[batchSize];
    pthread_mutex_lock(&lock);
    while (!stopping && buffer != nullptr) {
        std::size_t count = windowHasRoom() ? takeWork(work, batchSize) : 0;
        // takeWork lets the lock go for a moment: the stop may have come meanwhile.
        if (stopping) break;
        if (count == 0) {
            if (!windowHasRoom()) windowFull = true;
            ++helpersIdle;
            pthread_cond_wait(&workWaiting, &lock);
            --helpersIdle;
            continue;
        }
        pthread_mutex_unlock(&lock);
        for (std::size_t item = 0; item < count; ++item) {
            complete[item] = readListing(*work[item], buffer);
            publish(*work[item], complete[item]);
        }
        pthread_mutex_lock(&lock);
        for (std::size_t item = 0; item < count; ++item) handOverChildren(*work[item], complete[item]);
    }
    pthread_mutex_unlock(&lock);
    std::free(buffer);
    return nullptr;
}

// Under the lock. Helpers take no signal: every signal is blocked while one is made, and the
// new thread keeps that mask.
bool startHelper()
{
    if (helperCount >= mostHelpers || stopping) return false;
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 64 * 1024);
    bool started = pthread_create(&helpers[helperCount], &attributes, helperMain, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (started) ++helperCount;
    return started;
}

std::size_t processors()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::size_t(CPU_COUNT(&set));
}

void decideMode()
{
    const char* setting = std::getenv("DIRTREE_READ_AHEAD");
    std::size_t count = processors();
    if (count < 2 || (setting != nullptr && std::strcmp(setting, "0") == 0)) {
        mode = Mode::off;
        return;
    }
    std::size_t wanted = count - 1 < firstHelpers ? count - 1 : firstHelpers;
    pthread_mutex_lock(&lock);
    while (helperCount < wanted && startHelper()) {}
    mode = helperCount > 0 ? Mode::on : Mode::off;
    pthread_mutex_unlock(&lock);
}

// Gives back, under one lock, the listings that the walk has left: their cursors go, and each
// is freed once no helper still reads it. While helpers hold the lock, the walk goes on and
// gives them back later, unless it has no room left to keep them.
void giveBack(bool mustWait)
{
    if (mustWait)
        pthread_mutex_lock(&lock);
    else if (pthread_mutex_trylock(&lock) != 0)
        return;
    for (std::size_t index = 0; index < leftCount; ++index) {
        leftBehind[index]->left = true;
        removeCursor(leftBehind[index]);
        if (graveCount < sizeof graveyard / sizeof *graveyard) graveyard[graveCount++] = leftBehind[index];
    }
    leftCount = 0;
    Listing* freeable[sizeof graveyard / sizeof *graveyard];
    std::size_t freeCount = 0, kept = 0;
    for (std::size_t index = 0; index < graveCount; ++index) {
        Listing* listing = graveyard[index];
        if (listing->inFlight.load() == 0)
            freeable[freeCount++] = listing;
        else
            graveyard[kept++] = listing;
    }
    graveCount = kept;
    bool wake = windowFull && windowHasRoom();
    if (wake) {
        windowFull = false;
        pthread_cond_broadcast(&workWaiting);
    }
    pthread_mutex_unlock(&lock);
    for (std::size_t index = 0; index < freeCount; ++index) freeListing(freeable[index]);
}

void leave(Listing* listing)
{
    leftBehind[leftCount++] = listing;
    if (leftCount % 64 == 0) giveBack(leftCount == sizeof leftBehind / sizeof *leftBehind);
}

// The walk reads the directory itself; false when it is short of memory or descriptors too.
bool readHere(Listing& listing)
{
    static char* buffer = static_cast<char*>(std::malloc(readBufferSize));
    bool complete = buffer != nullptr && readListing(listing, buffer);
    listing.state = complete ? ListingState::ready : ListingState::dropped;
    if (complete && listing.childCount > 0) {
        pthread_mutex_lock(&lock);
        ++listing.inFlight;
        handOverChildren(listing, true);
        pthread_mutex_unlock(&lock);
    }
    return complete;
}

// The child of parent named name, found from where the walk's last child was.
bool childIndex(Listing& parent, const char* name, std::size_t nameLength, std::uint32_t& index)
{
    for (std::uint32_t at = parent.walkChild; at < parent.childCount; ++at) {
        const char* entry = parent.entries + parent.children[at];
        if (std::uint8_t(entry[1]) == nameLength && std::memcmp(entry + 2, name, nameLength) == 0) {
            index = at;
            parent.walkChild = at + 1;
            return true;
        }
    }
    return false;
}

Listing* reachChild(Listing& parent, std::uint32_t index)
{
    std::atomic<Listing*>& slot = parent.slots[index];
    Listing* listing = slot.load();
    if (listing == nullptr) {
        const char* entry = parent.entries + parent.children[index];
        Listing* mine = newListing(&parent, index, entry + 2, std::uint8_t(entry[1]));
        if (mine == nullptr) return nullptr;
        if (slot.compare_exchange_strong(listing, mine)) {
            if (!readHere(*mine)) {
                leave(mine);
                return nullptr;
            }
            return mine;
        }
        freeListing(mine);
    }
    --aheadCount;
    if (listing->state.load() == ListingState::reading) {
        auto started = std::chrono::steady_clock::now();
        // A warm directory is read in microseconds: waiting that long costs less than sleeping.
        while (listing->state.load() == ListingState::reading && std::chrono::steady_clock::now() - started < spinWait)
            for (int pause = 0; pause < 64; ++pause) __builtin_ia32_pause();
    }
    if (listing->state.load() == ListingState::reading) {
        auto started = std::chrono::steady_clock::now();
        pthread_mutex_lock(&lock);
        walkWaitsFor = listing;
        while (listing->state.load() == ListingState::reading) pthread_cond_wait(&listingReady, &lock);
        walkWaitsFor = nullptr;
        if (std::chrono::steady_clock::now() - started > slowWait) startHelper();
        pthread_mutex_unlock(&lock);
    }
    if (listing->state.load() == ListingState::dropped) {
        // The helper was short of something: the walk reads it afresh.
        std::free(listing->entries);
        std::free(listing->children);
        std::free(listing->slots);
        listing->entries = nullptr;
        listing->children = nullptr;
        listing->slots = nullptr;
        listing->entriesLength = listing->entriesCapacity = 0;
        listing->childCount = 0;
        listing->bytes -= listing->dataBytes;
        bytesHeld -= listing->dataBytes;
        listing->dataBytes = 0;
        listing->openFailure = 0;
        listing->endNumber = error::noMoreFiles;
        if (!readHere(*listing)) {
            leave(listing);
            return nullptr;
        }
    }
    return listing;
}

}  // namespace

Listing* beginListing(const char* path)
{
    if (mode == Mode::unknown) decideMode();
    if (mode == Mode::off) return nullptr;
    if (path[0] == '\0') {
        while (walkDepth > 0) leave(walkPath[--walkDepth]);
        Listing* root = newListing(nullptr, 0, "", 0);
        if (root == nullptr) return nullptr;
        if (!readHere(*root)) {
            leave(root);
            return nullptr;
        }
        walkPath[walkDepth++] = root;
        return root;
    }
    // The parent is on the walk's path; what lies beyond it is done with.
    const char* slash = std::strrchr(path, '/');
    std::size_t parentLength = slash == nullptr ? 0 : std::size_t(slash - path);
    const char* name = slash == nullptr ? path : slash + 1;
    std::size_t depth = walkDepth;
    while (depth > 0 && !(walkPath[depth - 1]->pathLength == parentLength &&
                          std::memcmp(walkPath[depth - 1]->path, path, parentLength) == 0))
        --depth;
    if (depth == 0) return nullptr;
    while (walkDepth > depth) leave(walkPath[--walkDepth]);
    Listing& parent = *walkPath[walkDepth - 1];
    std::uint32_t index = 0;
    if (parent.state.load() != ListingState::ready || !childIndex(parent, name, std::strlen(name), index)) return nullptr;
    Listing* listing = reachChild(parent, index);
    if (listing == nullptr || walkDepth == deepest) return listing;
    walkPath[walkDepth++] = listing;
    return listing;
}

ErrorNumber listingOpenFailure(const Listing& listing) { return listing.openFailure; }

bool listingEntry(const Listing& listing, std::size_t& position, std::uint8_t& attribute, const char*& name,
                  std::uint8_t& nameLength, ErrorNumber& endNumber)
{
    if (position >= listing.entriesLength) {
        endNumber = listing.endNumber;
        return false;
    }
    attribute = std::uint8_t(listing.entries[position]);
    nameLength = std::uint8_t(listing.entries[position + 1]);
    name = listing.entries + position + 2;
    position += 2 + nameLength;
    return true;
}

// The listing stays on the walk's path: its children's names are still needed.
void endListing(Listing&) {}

void stopReadingAhead()
{
    pthread_mutex_lock(&lock);
    stopping = true;
    std::size_t count = helperCount;
    pthread_cond_broadcast(&workWaiting);
    pthread_mutex_unlock(&lock);
    for (std::size_t index = 0; index < count; ++index) pthread_join(helpers[index], nullptr);
}

}  // namespace platform::posix
