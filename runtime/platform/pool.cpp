// The read-ahead's pool: one region, carved into blocks of a few sizes, each thread keeping a few
// of each size of its own and trading them with the region in batches under a spin lock.
#include "runtime/platform/pool.h"

#include "runtime/internal/compiler.h"
#include "runtime/platform/host.h"

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace platform::pool {
namespace {

constexpr std::size_t smallestShift = 6;  // 64 bytes
constexpr std::size_t classCount = 11;    // up to 64 KiB

struct FreeBlock {
    FreeBlock* next;
};

}  // namespace

void SpinLock::lock()
{
    for (int attempt = 0; taken.test_and_set(std::memory_order_acquire); ++attempt) {
        if (attempt < 100)
            cpuRelax();
        else
            std::this_thread::yield();
    }
}

alignas(cacheLine) SpinLock lock;

namespace {

// The region, its part handed out at least once, and the blocks given back.
char* region GUARDED_BY(lock) = nullptr;
std::size_t regionSize GUARDED_BY(lock) = 0;
std::size_t used GUARDED_BY(lock) = 0;
FreeBlock* freeBlocks[classCount] GUARDED_BY(lock);
// A new one every time the region is reserved: a thread's cache from an earlier one is stale.
// Read by every thread at every take and give, changed (under the lock) only when the region
// is: in a line of its own, apart from the lock's, which each batch's trade writes.
struct alignas(cacheLine) Generation {
    std::atomic<std::uint64_t> value {0};
};
Generation generation;

// Each thread keeps a few blocks of each size of its own, and trades them with the pool in
// batches, so that the threads seldom meet at the lock: the helpers take the most, the walk gives.
// A batch is 32 small blocks, or as many large ones as make 16 KiB, and at least one: blocks a
// thread keeps are carved for their size for good, and the region must still serve every size.
std::size_t batchOf(std::size_t sizeClass)
{
    std::size_t count = (std::size_t(16) * 1024) >> (smallestShift + sizeClass);
    return count < 1 ? 1 : count > 32 ? 32 : count;
}
struct Cache {
    std::uint64_t generation = 0;
    FreeBlock* blocks[classCount] = {};
    std::size_t counts[classCount] = {};
};
thread_local Cache cache;

std::size_t classOf(std::size_t size)
{
    std::size_t width = std::bit_width(size - 1);
    return width > smallestShift ? width - smallestShift : 0;
}

std::size_t sizeOfClass(std::size_t sizeClass) { return std::size_t(1) << (smallestShift + sizeClass); }

Cache& currentCache()
{
    std::uint64_t now = generation.value.load(std::memory_order_acquire);
    if (cache.generation != now) cache = Cache {now, {}, {}};
    return cache;
}

// Once the region is all carved and no block of the size was given back: one of a larger size
// that was, granted whole. A region carved for the large entries of wide directories thus still
// serves the small listings of a deep part that follows.
void* largerGivenBack(std::size_t sizeClass, std::size_t& granted) REQUIRES(lock)
{
    for (std::size_t larger = sizeClass + 1; larger < classCount; ++larger) {
        FreeBlock* block = freeBlocks[larger];
        if (block == nullptr) continue;
        freeBlocks[larger] = block->next;
        granted = sizeOfClass(larger);
        return block;
    }
    return nullptr;
}

// A batch of blocks of the size for the thread's own, from those given back, or carved anew.
void refill(Cache& mine, std::size_t sizeClass) REQUIRES(lock)
{
    std::size_t blockSize = sizeOfClass(sizeClass);
    for (std::size_t taken = 0; taken < batchOf(sizeClass); ++taken) {
        FreeBlock* block = freeBlocks[sizeClass];
        if (block != nullptr) {
            freeBlocks[sizeClass] = block->next;
        } else {
            std::size_t start = (used + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
            if (start + blockSize > regionSize) break;
            used = start + blockSize;
            block = reinterpret_cast<FreeBlock*>(region + start);
        }
        block->next = mine.blocks[sizeClass];
        mine.blocks[sizeClass] = block;
        ++mine.counts[sizeClass];
    }
}

}  // namespace

bool open(std::size_t bytes)
{
    SpinHolding held(lock);
    if (region != nullptr) return true;
    region = static_cast<char*>(host::reservePages(bytes));
    if (region == nullptr) return false;
    regionSize = bytes;
    used = 0;
    for (FreeBlock*& list : freeBlocks) list = nullptr;
    generation.value.fetch_add(1, std::memory_order_release);  // under the lock; a thread acquires it for its cache
    return true;
}

void close()
{
    SpinHolding held(lock);
    if (region == nullptr) return;
    host::releasePages(region, regionSize);
    region = nullptr;
    regionSize = used = 0;
    generation.value.fetch_add(1, std::memory_order_release);  // under the lock; a thread acquires it for its cache
}

void* take(std::size_t size, std::size_t& granted)
{
    if (size > largestBlock) return nullptr;
    std::size_t sizeClass = classOf(size);
    granted = sizeOfClass(sizeClass);
    Cache& mine = currentCache();
    if (mine.blocks[sizeClass] == nullptr) {
        SpinHolding held(lock);
        if (region == nullptr || mine.generation != generation.value.load(std::memory_order_relaxed)) return nullptr;
        refill(mine, sizeClass);
        if (mine.blocks[sizeClass] == nullptr) return largerGivenBack(sizeClass, granted);
    }
    FreeBlock* block = mine.blocks[sizeClass];
    mine.blocks[sizeClass] = block->next;
    --mine.counts[sizeClass];
    return block;
}

void ready(std::size_t size, std::size_t count)
{
    if (size == 0 || size > largestBlock) return;
    std::size_t sizeClass = classOf(size);
    Cache& mine = currentCache();
    if (mine.counts[sizeClass] < count) {
        SpinHolding held(lock);
        if (region == nullptr || mine.generation != generation.value.load(std::memory_order_relaxed)) return;
        refill(mine, sizeClass);
    }
    // A block given back was last written on another processor: each would cost a wait for
    // memory where it is taken, and the first of it is written at once.
    std::size_t blockSize = sizeOfClass(sizeClass);
    std::size_t written = blockSize < readyBytes ? blockSize : readyBytes;
    FreeBlock* block = mine.blocks[sizeClass];
    for (std::size_t index = 0; index < count && block != nullptr; ++index, block = block->next)
        for (std::size_t line = 0; line < written; line += 64) prefetchForWriting(reinterpret_cast<char*>(block) + line);
}

void give(void* block, std::size_t granted)
{
    if (block == nullptr) return;
    Cache& mine = currentCache();
    std::size_t sizeClass = classOf(granted);
    auto* freed = static_cast<FreeBlock*>(block);
    freed->next = mine.blocks[sizeClass];
    mine.blocks[sizeClass] = freed;
    std::size_t batch = batchOf(sizeClass);
    if (++mine.counts[sizeClass] < 2 * batch) return;
    // Half of them back to the pool, for the threads that take.
    SpinHolding held(lock);
    if (mine.generation != generation.value.load(std::memory_order_relaxed)) return;
    for (std::size_t given = 0; given < batch; ++given) {
        FreeBlock* moving = mine.blocks[sizeClass];
        mine.blocks[sizeClass] = moving->next;
        moving->next = freeBlocks[sizeClass];
        freeBlocks[sizeClass] = moving;
    }
    mine.counts[sizeClass] -= batch;
}

void giveCache()
{
    Cache& mine = currentCache();
    SpinHolding held(lock);
    if (mine.generation != generation.value.load(std::memory_order_relaxed)) return;
    for (std::size_t sizeClass = 0; sizeClass < classCount; ++sizeClass) {
        while (FreeBlock* moving = mine.blocks[sizeClass]) {
            mine.blocks[sizeClass] = moving->next;
            moving->next = freeBlocks[sizeClass];
            freeBlocks[sizeClass] = moving;
        }
        mine.counts[sizeClass] = 0;
    }
}

}  // namespace platform::pool
