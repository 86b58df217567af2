#include "runtime/platform/pool.h"

#include "runtime/platform/host.h"

#include <cstddef>
#include <mutex>

namespace platform::pool {
namespace {

constexpr std::size_t smallestShift = 6;  // 64 bytes
constexpr std::size_t classCount = 11;    // up to 64 KiB

struct FreeBlock {
    FreeBlock* next;
};

std::mutex lock;
char* region = nullptr;
std::size_t regionSize = 0;
std::size_t used = 0;  // the part of the region handed out at least once
FreeBlock* freeBlocks[classCount];

std::size_t classOf(std::size_t size)
{
    std::size_t sizeClass = 0;
    while ((std::size_t(1) << (smallestShift + sizeClass)) < size) ++sizeClass;
    return sizeClass;
}

}  // namespace

bool open(std::size_t bytes)
{
    std::lock_guard<std::mutex> held(lock);
    if (region != nullptr) return true;
    region = static_cast<char*>(host::reservePages(bytes));
    if (region == nullptr) return false;
    regionSize = bytes;
    used = 0;
    for (FreeBlock*& list : freeBlocks) list = nullptr;
    return true;
}

void close()
{
    std::lock_guard<std::mutex> held(lock);
    if (region == nullptr) return;
    host::releasePages(region, regionSize);
    region = nullptr;
    regionSize = used = 0;
}

void* take(std::size_t size, std::size_t& granted)
{
    if (size > largestBlock) return nullptr;
    std::size_t sizeClass = classOf(size);
    granted = std::size_t(1) << (smallestShift + sizeClass);
    std::lock_guard<std::mutex> held(lock);
    if (FreeBlock* block = freeBlocks[sizeClass]) {
        freeBlocks[sizeClass] = block->next;
        return block;
    }
    std::size_t start = (used + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
    if (region == nullptr || start + granted > regionSize) return nullptr;
    used = start + granted;
    return region + start;
}

void give(void* block, std::size_t granted)
{
    if (block == nullptr) return;
    std::lock_guard<std::mutex> held(lock);
    if (region == nullptr) return;
    auto* freed = static_cast<FreeBlock*>(block);
    std::size_t sizeClass = classOf(granted);
    freed->next = freeBlocks[sizeClass];
    freeBlocks[sizeClass] = freed;
}

}  // namespace platform::pool
