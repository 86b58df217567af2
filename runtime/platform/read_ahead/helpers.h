// The helpers: threads that take the next directories in the walk's order, a batch at a time,
// read them with the lock let go, and hand them to the walk. They run no program code, take no
// signal, and leave the walk the descriptors and memory it needs: a helper short of either
// leaves the directory to the walk.
#pragma once

#include "runtime/platform/read_ahead/state.h"

#include <cstddef>

namespace platform::readAhead {

// The helpers started at first, and the most there may be while reads wait for the disk.
inline constexpr std::size_t firstHelpers = 8;
inline constexpr std::size_t mostHelpers = 96;

// One more helper, where the limit allows one; false when none was started.
bool startHelper() REQUIRES(lock);

}  // namespace platform::readAhead
