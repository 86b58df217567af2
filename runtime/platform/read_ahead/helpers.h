// The helpers: threads that take the next directories in the walk's order, a batch at a time,
// read them with the lock let go, and hand them to the walk. They run no program code, take no
// signal, and leave the walk the descriptors and memory it needs: a helper short of either
// leaves the directory to the walk.
#pragma once

#include "runtime/platform/read_ahead/state.h"

#include <cstddef>
#include <cstdint>

namespace platform::readAhead {

// The helpers started at first, and the most there may be while reads wait for the disk; the
// one limit on their number, whatever the host.
inline constexpr std::size_t firstHelpers = 8;
inline constexpr std::size_t mostHelpers = 96;
// What the helpers themselves may take, as the host counts a helper's footprint: with the
// read-ahead's pool and the writer's buffer the process stays under 32 MiB on both hosts.
// Under Wine 16 helpers reached 33 MiB on a copy of /usr/share, 12 took 28 MiB at most.
inline constexpr std::size_t helpersMemory = 12 * 1024 * 1024;

// One more helper, where the limit allows one; false when none was started. The walk alone
// starts helpers, and joins them once they are told to stop: each ends after the reading it is
// in, and then its memory, its stack too, is free.
bool startHelper() REQUIRES(lock, theWalk);
// The walk waits for a listing while reads wait for the disk and no helper is idle: the growth's
// next step, all its helpers at once, or the verdict on the step measured.
void addHelperIfItHelps() REQUIRES(lock, theWalk);
// The growth's rule. A step doubles the helpers; it is judged by its rate of reading (listings a
// second) against the step before's (0: it is the first). Grow on while a step reads at least
// 0.6 of what doubling would give were each helper as quick as before (1.6 times as many for a
// doubling); stop, keeping the step's helpers, where it reads less; and stop, the step's own
// helpers leaving again, where it reads less than an eighth more: where reads queue for one
// server (Wine's) or one disk, more helpers cost memory and gain little.
enum class StepVerdict { grow, stop, leave };
StepVerdict judgeStep(std::uint64_t rate, std::uint64_t lastRate, std::size_t helpers, std::size_t before,
                      std::size_t limit);
// The walk waits for a listing while reads keep the processor busy and no helper is idle: a
// helper for every processor but those the walk, its writer and the rest of the system keep
// busy, where there are more of those than the first helpers, and up to sixteen.
void addProcessorHelpers(std::size_t processors) REQUIRES(lock, theWalk);
void joinHelpers() REQUIRES(theWalk);

}  // namespace platform::readAhead
