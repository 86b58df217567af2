// What only the walk's thread keeps of the read-ahead: whether it reads ahead this walk, the
// listings on the walk's path, and the room it has reached but not yet given back. Shared by the
// walk's side (walk.cpp) and the read-ahead's run as a whole (run.cpp).
#pragma once

#include "runtime/platform/host.h"
#include "runtime/platform/read_ahead/state.h"

#include <cstddef>

namespace platform::readAhead {

enum class Mode { unknown, on, off };

struct WalkState {
    Mode mode = Mode::unknown;
    bool allowed = false;
    bool released = false;  // memory ran short: nothing is read ahead for the rest of the run
    unsigned processorCount = 1;
    // Listings that searches still read after the read-ahead stopped.
    std::size_t listingsStillSearched = 0;
    // The reader the walk reads listings with itself; given back when the read-ahead stops.
    host::DirectoryReader* reader = nullptr;
    // The listings on the way from the root to where the walk is.
    Listing* path[deepest] = {};
    std::size_t depth = 0;
    // Reached, and still counted in the window: the walk gives their room back a few dozen at a
    // time, since helpers on other processors change the same counts at every claim.
    std::size_t reachedListings = 0;
    std::size_t reachedBytes = 0;
};
extern WalkState walkState GUARDED_BY(theWalk);

// Whether this walk reads ahead: the helpers and the pool where it may, on first need.
void decideMode() REQUIRES(theWalk);
// The room of the listings the walk has reached goes back to the window, and helpers that waited
// for room are woken once there is room enough. Done before the walk could wait for a helper.
void giveRoomBack() REQUIRES(theWalk);

}  // namespace platform::readAhead
