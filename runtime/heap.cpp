// The heap is a set of chunks granted by the C library, each used from its start upward; given
// back blocks wait on a free list per rounded size and serve later requests of that size.
#include "runtime/heap.h"

#include "runtime/process.h"

#include <cstdlib>
#include <vector>

namespace {

constexpr std::uint16_t heapOverflow = 203;
constexpr std::uint16_t invalidPointer = 204;
constexpr std::size_t granule = 16;
constexpr std::size_t chunkSize = 256 * 1024;

struct Chunk {
    char* start;
    std::size_t size;
    std::size_t used;
};

struct FreeBlock {
    FreeBlock* next;
};

std::vector<Chunk> chunks;
FreeBlock* freeLists[65536 / granule + 1];
std::size_t granted = 0;
std::size_t heapLimit = SIZE_MAX;

std::size_t rounded(std::uint16_t size) { return (std::size_t(size) + granule - 1) / granule * granule; }

[[noreturn]] void fail(std::uint16_t number, const void* location) { runtimeErrorAt(number, location); }

void* carve(std::size_t size)
{
    if (!chunks.empty()) {
        Chunk& last = chunks.back();
        if (last.size - last.used >= size) {
            void* block = last.start + last.used;
            last.used += size;
            return block;
        }
    }
    std::size_t wanted = size > chunkSize ? size : chunkSize;
    if (heapLimit - granted < wanted) wanted = size;
    if (heapLimit - granted < wanted) return nullptr;
    char* start = static_cast<char*>(std::malloc(wanted));
    if (start == nullptr) return nullptr;
    chunks.push_back({start, wanted, size});
    granted += wanted;
    return start;
}

}  // namespace

void startHeap()
{
    for (const Chunk& chunk : chunks) std::free(chunk.start);
    chunks.clear();
    for (FreeBlock*& list : freeLists) list = nullptr;
    granted = 0;
}

void limitHeap(std::size_t bytes) { heapLimit = bytes; }

[[gnu::noinline]] void* allocateBlock(std::uint16_t size)
{
    std::size_t blockSize = rounded(size == 0 ? 1 : size);
    FreeBlock*& list = freeLists[blockSize / granule];
    if (list != nullptr) {
        FreeBlock* block = list;
        list = block->next;
        return block;
    }
    void* block = carve(blockSize);
    if (block == nullptr) fail(heapOverflow, __builtin_return_address(0));
    return block;
}

[[gnu::noinline]] void releaseBlock(void* block, std::uint16_t size)
{
    if (size == 0) return;
    std::size_t blockSize = rounded(size);
    auto* start = static_cast<char*>(block);
    bool inside = false;
    for (const Chunk& chunk : chunks) {
        // Compared as addresses: the block must lie wholly inside the used part of a chunk.
        auto address = reinterpret_cast<std::uintptr_t>(start);
        auto chunkStart = reinterpret_cast<std::uintptr_t>(chunk.start);
        if (address >= chunkStart && address - chunkStart + blockSize <= chunk.used &&
            (address - chunkStart) % granule == 0) {
            inside = true;
            break;
        }
    }
    if (!inside) fail(invalidPointer, __builtin_return_address(0));
    auto* freed = static_cast<FreeBlock*>(block);
    freed->next = freeLists[blockSize / granule];
    freeLists[blockSize / granule] = freed;
}
