// The heap of listings by their next child's key, the claim of the next child, and the giving up
// of what the walk will never reach; with the state they keep.
#include "runtime/platform/read_ahead/order.h"

namespace platform::readAhead {

// Each in lines of its own: the lock and the conditions are taken by every thread, the state under
// the lock changed by its holder, and the window's counts by helpers and the walk without it.
alignas(cacheLine) Lock lock;
alignas(cacheLine) std::condition_variable workWaiting;
alignas(cacheLine) std::condition_variable listingReady;
alignas(cacheLine) UnderLock shared;
alignas(cacheLine) Window window;
WalkRole theWalk;
RoleThread walksThread;

namespace {

// True when left's next child comes before right's in the walk.
bool before(const Listing* left, const Listing* right) REQUIRES(lock)
{
    std::uint16_t leftLength = std::uint16_t(left->keyLength + 1), rightLength = std::uint16_t(right->keyLength + 1);
    for (std::uint16_t index = 0; index < leftLength && index < rightLength; ++index) {
        std::uint32_t a = index < left->keyLength ? left->key[index] : left->claimed;
        std::uint32_t b = index < right->keyLength ? right->key[index] : right->claimed;
        if (a != b) return a < b;
    }
    return leftLength < rightLength;
}

void place(std::size_t at, Listing* listing) REQUIRES(lock)
{
    shared.heap[at] = listing;
    listing->heapIndex.store(at, std::memory_order_seq_cst);
}

void siftUp(std::size_t at) REQUIRES(lock)
{
    Listing* moving = shared.heap[at];
    while (at > 0 && before(moving, shared.heap[(at - 1) / 2])) {
        place(at, shared.heap[(at - 1) / 2]);
        at = (at - 1) / 2;
    }
    place(at, moving);
}

void siftDown(std::size_t at) REQUIRES(lock)
{
    Listing* moving = shared.heap[at];
    for (;;) {
        std::size_t smallest = at, leftChild = 2 * at + 1, rightChild = leftChild + 1;
        const Listing* best = moving;
        if (leftChild < shared.heapCount && before(shared.heap[leftChild], best))
            smallest = leftChild, best = shared.heap[leftChild];
        if (rightChild < shared.heapCount && before(shared.heap[rightChild], best)) smallest = rightChild;
        if (smallest == at) break;
        place(at, shared.heap[smallest]);
        at = smallest;
    }
    place(at, moving);
}

}  // namespace

void removeFromHeap(Listing& listing)
{
    std::size_t at = listing.heapIndex.load(std::memory_order_relaxed);  // under the lock, as every store
    if (at == SIZE_MAX) return;
    listing.heapIndex.store(SIZE_MAX, std::memory_order_seq_cst);
    shared.unclaimedChildren -= listing.unclaimedCounted;
    listing.unclaimedCounted = 0;
    Listing* last = shared.heap[--shared.heapCount];
    if (at == shared.heapCount) return;
    place(at, last);
    siftDown(at);
    siftUp(last->heapIndex.load(std::memory_order_relaxed));
}

void updateHeap(Listing& listing)
{
    // Sequentially consistent: the helpers' half of the hand-shake with leave (a helper stores the
    // child it made, then loads whether the walk left the parent; the walk stores that it left,
    // then loads whether a child was made or the parent is in the heap).
    bool waiting = listing.claimed < listing.childCount && !listing.abandoned.load(std::memory_order_relaxed) && !listing.left.load(std::memory_order_seq_cst);
    if (!waiting) {
        removeFromHeap(listing);
        return;
    }
    if (std::size_t at = listing.heapIndex.load(std::memory_order_relaxed); at != SIZE_MAX) {
        siftDown(at);
    } else if (shared.heapCount < heapCapacity) {
        place(shared.heapCount, &listing);
        siftUp(shared.heapCount++);
    } else {
        return;
    }
    std::uint32_t unclaimedNow = listing.childCount - listing.claimed;
    shared.unclaimedChildren = shared.unclaimedChildren - listing.unclaimedCounted + unclaimedNow;
    listing.unclaimedCounted = unclaimedNow;
}

void wakeHelpers()
{
    if (shared.helpersIdle > 0 && shared.heapCount > 0 && windowHasRoomToRefill()) workWaiting.notify_one();
}

void abandonAll(Listing* list, Listing*& giveBack)
{
    while (list != nullptr) {
        Listing* next = list->link;
        abandon(*list, giveBack);
        list = next;
    }
}

void abandon(Listing& listing, Listing*& giveBack)
{
    listing.abandoned.store(true, std::memory_order_relaxed);
    window.listings.fetch_sub(1, std::memory_order_relaxed);
    window.bytes.fetch_sub(listing.bytes, std::memory_order_relaxed);
    removeFromHeap(listing);
    abandonAll(listing.made.exchange(nullptr, std::memory_order_acquire), giveBack);
    abandonAll(listing.taken, giveBack);
    listing.taken = nullptr;
    if (listing.byHelper && listing.state.load(std::memory_order_relaxed) == State::reading) return;  // stored under the lock
    listing.link = giveBack;
    giveBack = &listing;
}

Listing* claimNext()
{
    while (shared.heapCount > 0) {
        Listing& parent = *shared.heap[0];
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
            // Sequentially consistent: the push is the helpers' store in the hand-shake with leave
            // (updateHeap then loads left); its release also publishes the child.
            Listing* top = parent.made.load(std::memory_order_relaxed);
            do {
                child->link = top;
            } while (!parent.made.compare_exchange_weak(top, child, std::memory_order_seq_cst, std::memory_order_relaxed));
            window.listings.fetch_add(1, std::memory_order_relaxed);
            window.bytes.fetch_add(child->bytes, std::memory_order_relaxed);
        }
        // Only now may it leave the heap: the walk gives back a listing outside the heap and with
        // no child made without taking the lock.
        updateHeap(parent);
        return child;
    }
    return nullptr;
}

}  // namespace platform::readAhead
