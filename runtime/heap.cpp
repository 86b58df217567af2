// The heap is a list of chunks granted by the C library, each used from its start upward; given
// back blocks wait on a free list per rounded size and serve later requests of that size.
#include "runtime/heap.h"

#include "runtime/internal/compiler.h"
#include "runtime/internal/heap_setup.h"
#include "runtime/internal/termination.h"
#include "runtime/platform/system.h"
#include "runtime/process.h"

#include <cstdint>
#include <cstdlib>

namespace {

constexpr std::uint16_t heapOverflow = 203;
constexpr std::uint16_t invalidPointer = 204;
constexpr std::size_t granule = 16;
constexpr std::size_t chunkSize = 256 * 1024;

// Each chunk begins with this record; its blocks follow it.
struct alignas(16) Chunk {
    Chunk* next;
    std::size_t size;  // bytes for blocks
    std::size_t used;
    char* blocks() { return reinterpret_cast<char*>(this + 1); }
};

struct FreeBlock {
    FreeBlock* next;
};

Chunk* chunks = nullptr;  // the newest first
FreeBlock* freeLists[65536 / granule + 1];
std::size_t granted = 0;
std::size_t heapLimit = SIZE_MAX;

std::size_t rounded(std::uint16_t size) { return (std::size_t(size) + granule - 1) / granule * granule; }

void* carve(std::size_t size)
{
    if (chunks != nullptr && chunks->size - chunks->used >= size) {
        void* block = chunks->blocks() + chunks->used;
        chunks->used += size;
        return block;
    }
    std::size_t wanted = size > chunkSize ? size : chunkSize;
    if (heapLimit - granted < wanted) wanted = size;
    if (heapLimit - granted < wanted) return nullptr;
    auto* chunk = static_cast<Chunk*>(std::malloc(sizeof(Chunk) + wanted));
    if (chunk == nullptr) return nullptr;
    *chunk = {chunks, wanted, size};
    chunks = chunk;
    granted += wanted;
    return chunk->blocks();
}

}  // namespace

void startHeap()
{
    while (chunks != nullptr) {
        Chunk* next = chunks->next;
        std::free(chunks);
        chunks = next;
    }
    for (FreeBlock*& list : freeLists) list = nullptr;
    granted = 0;
}

void limitHeap(std::size_t bytes) { heapLimit = bytes; }

RUNTIME_NOINLINE void* allocateBlock(std::uint16_t size)
{
    std::size_t blockSize = rounded(size == 0 ? 1 : size);
    FreeBlock*& list = freeLists[blockSize / granule];
    if (list != nullptr) {
        FreeBlock* block = list;
        list = block->next;
        return block;
    }
    void* block = carve(blockSize);
    // Memory the platform holds for itself (directories read ahead) is given back first, so
    // that the heap has all the room the program alone would have.
    if (block == nullptr && platform::releasePlatformMemory()) block = carve(blockSize);
    if (block == nullptr) runtimeErrorAt(heapOverflow, RUNTIME_RETURN_ADDRESS());
    return block;
}

RUNTIME_NOINLINE void releaseBlock(void* block, std::uint16_t size)
{
    if (size == 0) return;
    std::size_t blockSize = rounded(size);
    auto* start = static_cast<char*>(block);
    bool inside = false;
    for (Chunk* chunk = chunks; chunk != nullptr; chunk = chunk->next) {
        // Compared as addresses: the block must lie wholly inside the used part of a chunk.
        auto address = reinterpret_cast<std::uintptr_t>(start);
        auto chunkStart = reinterpret_cast<std::uintptr_t>(chunk->blocks());
        if (address >= chunkStart && address - chunkStart + blockSize <= chunk->used &&
            (address - chunkStart) % granule == 0) {
            inside = true;
            break;
        }
    }
    if (!inside) runtimeErrorAt(invalidPointer, RUNTIME_RETURN_ADDRESS());
    auto* freed = static_cast<FreeBlock*>(block);
    freed->next = freeLists[blockSize / granule];
    freeLists[blockSize / granule] = freed;
}
