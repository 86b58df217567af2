// The read-ahead's run as a whole, on the walk's thread: allowed or not, decided when a walk
// first asks, stopped with everything given back (also when memory is short, for the rest of the
// run), and what it is doing, for tests and measurements.
#include "runtime/platform/read_ahead.h"

#include "runtime/platform/host.h"
#include "runtime/platform/pool.h"
#include "runtime/platform/read_ahead/helpers.h"
#include "runtime/platform/read_ahead/listing.h"
#include "runtime/platform/read_ahead/order.h"
#include "runtime/platform/read_ahead/state.h"
#include "runtime/platform/read_ahead/walk_state.h"

#include <algorithm>

namespace platform::readAhead {

namespace {

// The window, and room for the listings on the walk's path and those helpers still read.
constexpr std::size_t poolBytes = windowBytes + 2 * 1024 * 1024;
// What the walk keeps of the descriptors the process may still open, and what a helper needs
// (two while a path is opened a step at a time).
constexpr std::size_t walkDescriptors = 8;
constexpr std::size_t helperDescriptors = 2;

}  // namespace

void decideMode()
{
    walkState.mode = Mode::off;
    walkState.processorCount = host::processors();
    if (!walkState.allowed || walkState.processorCount < 2) return;
    std::size_t descriptorsLeft = host::descriptorsLeft();
    std::size_t spare = descriptorsLeft > walkDescriptors ? descriptorsLeft - walkDescriptors : 0;
    std::size_t limit = spare / helperDescriptors;
    if (limit == 0 || !pool::open(poolBytes)) return;
    host::prepareHelperMemory();
    Holding held(lock);
    shared.helperLimit = std::min({limit, mostHelpers, std::max(firstHelpers, helpersMemory / host::helperFootprint())});
    std::size_t wanted = walkState.processorCount < firstHelpers ? walkState.processorCount : firstHelpers;
    while (shared.helperCount < wanted && startHelper()) {}
    // Where reads wait, the first step has as many helpers as there are on many processors.
    shared.growth = {};
    shared.growth.stepHelpers = std::min(firstHelpers, shared.helperLimit);
    if (shared.helperCount > 0)
        walkState.mode = Mode::on;
    else
        pool::close();
}

void allow(bool allowing)
{
    walksThread.keep();
    onTheWalksThread();
    walkState.allowed = allowing;
}

bool allowed()
{
    onTheWalksThread();
    return walkState.allowed;
}

void wakeTheWalk()
{
    Holding held(lock);
    listingReady.notify_all();
}

bool stop()
{
    onTheWalksThread();
    if (walkState.mode != Mode::on) {
        if (!walkState.released) walkState.mode = Mode::unknown;
        return false;
    }
    walkState.mode = walkState.released ? Mode::off : Mode::unknown;
    giveRoomBack();
    Listing* giveBack = nullptr;
    {
        Holding held(lock);
        shared.stopping = true;
        for (std::size_t depth = 0; depth < walkState.depth; ++depth) {
            Listing& listing = *walkState.path[depth];
            abandonAll(listing.made.exchange(nullptr, std::memory_order_acquire), giveBack);
            abandonAll(listing.taken, giveBack);
            listing.taken = nullptr;
            listing.left.store(true, std::memory_order_seq_cst);
            removeFromHeap(listing);
        }
        workWaiting.notify_all();
    }
    joinHelpers();
    freeAll(giveBack);
    // A listing that a search still reads is given back when that search ends; the pool with it.
    for (std::size_t depth = 0; depth < walkState.depth; ++depth) {
        if (walkState.path[depth]->searches == 0)
            freeListing(walkState.path[depth]);
        else
            ++walkState.listingsStillSearched;
    }
    walkState.depth = 0;
    host::freeDirectoryReader(walkState.reader);
    walkState.reader = nullptr;
    if (walkState.listingsStillSearched == 0) pool::close();
    Holding held(lock);
    shared.stopping = false;
    shared.helperCount = shared.helpersRetired = shared.helpersToLeave = 0;
    shared.readWall = shared.readProcessor = 0;
    shared.readsWait = shared.readsTimed = false;
    shared.growth = {};
    return true;
}

bool release()
{
    onTheWalksThread();
    walkState.released = true;
    return stop();
}

Statistics statistics()
{
    onTheWalksThread();
    Holding held(lock);
    bool workWaits = shared.heapCount > 0 && windowHasRoomToRefill();
    // What the walk has reached is not ahead of it, given back or not.
    return {helpersAtWork(),
            shared.helpersIdle,
            window.listings.load(std::memory_order_relaxed) - walkState.reachedListings,
            window.bytes.load(std::memory_order_relaxed) - walkState.reachedBytes,
            shared.readsWait,
            workWaits,
            shared.helperLimit};
}

}  // namespace platform::readAhead
