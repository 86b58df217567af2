// The read-ahead's pool on a small region: blocks a thread keeps for itself are the others' once
// it sleeps, and a size whose blocks are all out is served from a larger one given back. Either
// fault leaves helpers without room while the region is mostly free, and the walk reads alone.
#include "runtime/platform/pool.h"

#include <cstddef>
#include <gtest/gtest.h>
#include <thread>

namespace {

namespace pool = platform::pool;

constexpr std::size_t regionBytes = 16 * 1024;

class Pool : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(pool::open(regionBytes)); }
    void TearDown() override { pool::close(); }
};

// The first take of a small size carves a batch of them into the thread's own keeping.
void* takeOnAnotherThread(std::size_t size, bool giveCacheAfter, std::size_t& granted)
{
    void* block = nullptr;
    std::thread other([&] {
        block = pool::take(size, granted);
        if (giveCacheAfter) pool::giveCache();
    });
    other.join();
    return block;
}

TEST_F(Pool, BlocksAThreadKeptAreAnothersOnceItGivesThemBack)
{
    std::size_t granted = 0;
    for (bool givesBack : {false, true}) {
        SCOPED_TRACE(givesBack ? "the first thread gives back what it keeps" : "the first thread keeps them");
        pool::close();
        ASSERT_TRUE(pool::open(regionBytes));
        ASSERT_NE(takeOnAnotherThread(512, givesBack, granted), nullptr);
        void* second = takeOnAnotherThread(512, false, granted);
        if (givesBack)
            EXPECT_NE(second, nullptr);
        else
            EXPECT_EQ(second, nullptr) << "the batch a thread carves is larger than the region's rest";
    }
}

TEST_F(Pool, ASizeWhoseBlocksAreAllOutIsServedFromALargerOneGivenBack)
{
    std::size_t granted = 0;
    void* whole = pool::take(regionBytes, granted);
    ASSERT_NE(whole, nullptr);
    ASSERT_EQ(granted, regionBytes);
    EXPECT_EQ(pool::take(64, granted), nullptr) << "the region is all in one block";
    pool::give(whole, regionBytes);
    pool::giveCache();
    void* small = pool::take(64, granted);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small, whole);
    EXPECT_EQ(granted, regionBytes) << "the larger block is granted whole, and given back at its size";
    pool::give(small, granted);
}

// A helper makes its next blocks ready before it takes the read-ahead's lock: they are its own
// as the blocks it takes are, and the others' once it gives them back.
TEST_F(Pool, BlocksMadeReadyAreTheThreadsOwnUntilItGivesThemBack)
{
    std::size_t granted = 0;
    void* taken = nullptr;
    std::thread helper([&] {
        pool::ready(512, 4);
        taken = pool::take(512, granted);
    });
    helper.join();
    EXPECT_NE(taken, nullptr);
    EXPECT_EQ(takeOnAnotherThread(512, false, granted), nullptr) << "the batch made ready fills the region";
    pool::close();
    ASSERT_TRUE(pool::open(regionBytes));
    std::thread givesBack([] {
        pool::ready(1024, 2);
        pool::giveCache();
    });
    givesBack.join();
    EXPECT_NE(takeOnAnotherThread(1024, false, granted), nullptr);
}

TEST_F(Pool, NothingIsTakenFromAClosedPoolOrBeyondTheLargestBlock)
{
    std::size_t granted = 0;
    EXPECT_EQ(pool::take(pool::largestBlock + 1, granted), nullptr);
    pool::ready(pool::largestBlock + 1, 1);
    pool::close();
    pool::ready(64, 8);
    EXPECT_EQ(pool::take(64, granted), nullptr);
}

}  // namespace
