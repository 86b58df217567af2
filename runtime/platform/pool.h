// The read-ahead's memory: one region of its own, reserved when the helpers start and given back
// whole when they stop, so that nothing of it stays in the program's heap and a process under a
// memory limit gets all its room back. Blocks come in sizes that are powers of two, from 64 bytes
// to 64 KiB; any thread may take and give them.
#pragma once

#include "runtime/internal/compiler.h"

#include <atomic>
#include <cstddef>

namespace platform::pool {

// The pool's lock, held only to move a batch of blocks: a thread that finds it taken spins, and
// lets others run while it waits longer. The read-ahead's lock is taken before it (a helper
// takes blocks while it holds that lock), never after.
class CAPABILITY("lock") SpinLock {
public:
    void lock() ACQUIRE();
    void unlock() RELEASE() { taken.clear(std::memory_order_release); }

private:
    std::atomic_flag taken = ATOMIC_FLAG_INIT;
};
class SCOPED_CAPABILITY SpinHolding {
public:
    explicit SpinHolding(SpinLock& held) ACQUIRE(held) : held(held) { held.lock(); }
    ~SpinHolding() RELEASE() { held.unlock(); }
    SpinHolding(const SpinHolding&) = delete;
    SpinHolding& operator=(const SpinHolding&) = delete;

private:
    SpinLock& held;
};
alignas(cacheLine) extern SpinLock lock;

inline constexpr std::size_t largestBlock = 64 * 1024;

// False when the region could not be had.
bool open(std::size_t bytes);
// Gives the region back; every block in it is gone.
void close();

// A block of at least size bytes (at most largestBlock), and its size in granted; nullptr when the
// pool is full or closed.
void* take(std::size_t size, std::size_t& granted);
void give(void* block, std::size_t granted);
// Has the calling thread keep count blocks of the size ready for itself (or as many as the pool
// has), brought into this processor's cache for writing their first readyBytes: a thread that
// will take them while it holds a lock others wait for then finds them at once.
inline constexpr std::size_t readyBytes = 512;
void ready(std::size_t size, std::size_t count);
// Gives back the blocks the calling thread keeps for itself: a thread that goes to sleep leaves
// them to the threads that work.
void giveCache();

}  // namespace platform::pool
