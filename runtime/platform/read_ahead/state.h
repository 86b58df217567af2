// The read-ahead's state, grouped by owner: what the lock guards (the order helpers take work in,
// and their own bookkeeping), what changes without it (the window's counts, atomics), and what
// only the walk's thread touches (its role, a capability no lock stands for: a procedure that
// REQUIRES it is the walk's, and a helper that touched its data would not compile).
#pragma once

#include "runtime/platform/directory_walk.h"
#include "runtime/internal/compiler.h"
#include "runtime/internal/lock.h"
#include "runtime/internal/role_thread.h"
#include "runtime/platform/pool.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>

namespace platform::readAhead {

struct Listing;

// The window: what helpers have made and the walk has not reached, the listing the walk is
// working through not counted, however large.
inline constexpr std::size_t windowListings = 4096;
inline constexpr std::size_t windowBytes = 4 * 1024 * 1024;
// The listings on the walk's path: one per level of the longest path.
inline constexpr std::size_t deepest = walk::longestPath / 2 + 2;
inline constexpr std::size_t heapCapacity = 2 * windowListings + deepest;

// Neither the lock nor the conditions allocate: a process under a memory limit may have no room.
extern Lock lock ACQUIRED_BEFORE(pool::lock);
extern std::condition_variable workWaiting;   // helpers wait here
extern std::condition_variable listingReady;  // the walk waits here

// The growth of the helpers while reads wait for the disk, step by step (its rule: judgeStep).
struct HelperGrowth {
    std::size_t stepHelpers = 0;  // the helpers of the step being measured
    bool measuring = false;
    std::uint64_t since = 0;      // when the measuring began, microseconds
    std::uint64_t readSince = 0;  // listings read by then
    std::uint64_t lastRate = 0;   // listings a second in the step before; 0 before the first
    std::size_t lastHelpers = 0;  // the helpers then
    bool ended = false;           // a step gained too little: no more helpers
};

struct alignas(cacheLine) UnderLock {
    bool stopping = false;
    std::size_t helperCount = 0;  // started, those that left since among them
    std::size_t helperLimit = 0;
    // Helpers asked to leave (a step of the growth whose helpers read hardly more than the step
    // before: more threads waiting for the same server), and of them those yet to go.
    std::size_t helpersRetired = 0;
    std::size_t helpersToLeave = 0;
    std::size_t helpersIdle = 0;
    std::size_t helpersReading = 0;
    bool walkWaitsForDescriptors = false;
    // The listing the walk sleeps until a helper has read.
    Listing* walkWaitsFor = nullptr;
    // Whether reads wait for the disk: most of their time is not the processor's.
    std::uint64_t readWall = 0;
    std::uint64_t readProcessor = 0;
    bool readsWait = false;
    bool readsTimed = false;  // until a reading was timed, a helper takes one at a time
    std::uint64_t listingsRead = 0;
    HelperGrowth growth;
    // Listings whose children are not all claimed, by their next child's key; and how many of
    // those children no one has made yet.
    Listing* heap[heapCapacity] = {};
    std::size_t heapCount = 0;
    std::size_t unclaimedChildren = 0;
};
extern UnderLock shared GUARDED_BY(lock);

inline std::size_t helpersAtWork() REQUIRES(lock) { return shared.helperCount - shared.helpersRetired; }

struct alignas(cacheLine) Window {
    // Made by helpers and neither reached by the walk nor abandoned: changed by helpers under the
    // lock, and by the walk without it as it reaches them.
    std::atomic<std::size_t> listings {0};
    std::atomic<std::size_t> bytes {0};
    // Set by a helper that sleeps for want of room; the walk wakes it.
    std::atomic<bool> helpersWaitForRoom {false};
};
extern Window window;

// The window's counts are counts: nothing is published through them, and a count read a moment
// late only moves a helper's turn.
inline bool windowHasRoom()
{
    return window.listings.load(std::memory_order_relaxed) < windowListings && window.bytes.load(std::memory_order_relaxed) < windowBytes;
}
// Helpers that found the window full sleep until an eighth of it is free again, so that each
// wakes for a run of work rather than for every listing the walk reaches.
inline bool windowHasRoomToRefill()
{
    return window.listings.load(std::memory_order_relaxed) + windowListings / 8 <= windowListings &&
           window.bytes.load(std::memory_order_relaxed) + windowBytes / 8 <= windowBytes;
}

// The walk's thread: the one that calls the read-ahead's procedures. Each of them says so first,
// and a sanitized build checks it against the thread that allowed the read-ahead.
struct CAPABILITY("role") WalkRole {};
extern WalkRole theWalk;
extern RoleThread walksThread;
inline void onTheWalksThread() ASSERT_CAPABILITY(theWalk) { walksThread.check(); }

}  // namespace platform::readAhead
