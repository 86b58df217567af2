// The heap's rules: exact sizes, reuse of given back blocks, 203, 204 and size 0.
#include "runtime/heap.h"
#include "runtime/internal/heap_setup.h"

#include <gtest/gtest.h>
#include <set>

namespace {

// Exercises the block allocator through its allocate and release calls, with startHeap run first
// in every test. The caller passes the size again on release, so the tests cover both the address
// and the size it claims. Tests that expect the process to end run their statements in a child
// process, which keeps the exit and the lowered limit out of the other tests.
TEST(Heap, AGivenBackBlockServesTheNextRequestOfItsSize)
{
    startHeap();
    void* first = allocateBlock(272);
    void* second = allocateBlock(272);
    EXPECT_NE(first, second);
    releaseBlock(first, 272);
    EXPECT_EQ(allocateBlock(272), first);
    releaseBlock(second, 272);
    // The free block of 272 bytes must not be handed out for 40, since reuse goes by size.
    EXPECT_NE(allocateBlock(40), second);
}

TEST(Heap, BlocksDoNotOverlap)
{
    startHeap();
    std::set<char*> blocks;
    for (int index = 0; index < 5000; ++index) {
        // Sizes run from 1 to 700 and start over: index 699 asks for 700 bytes, index 700 for 1.
        std::uint16_t size = std::uint16_t(1 + index % 700);
        auto* block = static_cast<char*>(allocateBlock(size));
        std::fill_n(block, size, char(index));
        blocks.insert(block);
        // Finds the nearest higher block handed out so far; the new block has to end at or before
        // its start.
        auto next = blocks.upper_bound(block);
        if (next != blocks.end()) {
            EXPECT_GE(*next - block, size);
        }
    }
    // A set drops duplicates, so a full count means that no address was given out twice.
    EXPECT_EQ(blocks.size(), 5000u);
}

TEST(Heap, SizeZeroReleasesNothing)
{
    startHeap();
    int notOnTheHeap = 0;
    releaseBlock(&notOnTheHeap, 0);
    releaseBlock(nullptr, 0);
}

TEST(HeapDeathTest, NoRoomIs203)
{
    EXPECT_EXIT(
        {
            startHeap();
            limitHeap(4096);
            for (;;) allocateBlock(1000);
        },
        ::testing::ExitedWithCode(203), "");
}

TEST(HeapDeathTest, AnEmptyHeapFailsTheFirstBlock)
{
    EXPECT_EXIT(
        {
            startHeap();
            limitHeap(0);
            allocateBlock(16);
        },
        ::testing::ExitedWithCode(203), "");
}

TEST(HeapDeathTest, ABlockOutsideTheUsedPartIs204)
{
    EXPECT_EXIT(
        {
            startHeap();
            int notOnTheHeap = 0;
            releaseBlock(&notOnTheHeap, 4);
        },
        ::testing::ExitedWithCode(204), "");
    EXPECT_EXIT(
        {
            startHeap();
            auto* block = static_cast<char*>(allocateBlock(32));
            releaseBlock(block + 16, 32);  // runs past the used part
        },
        ::testing::ExitedWithCode(204), "");
}

}  // namespace
