// The writer behind the program on the fake host: a created file's flushes are written in order
// by the writer from the second flush on, all of them once the way out's wait returns; a write
// the host takes in part is continued; a disk that fills is the outcome of every flush after it,
// or of the way out's wait when no flush came after it; and on one processor there is no writer.
#include "runtime/platform/system.h"
#include "tests/fake_host/fake_host.h"

#include <gtest/gtest.h>
#include <string>

namespace {

class WriteBehind : public ::testing::Test {
protected:
    void SetUp() override
    {
        fakeHost::reset();
        fakeHost::setProcessors(4);
        platform::allowHelperThreads(true);
    }
    void TearDown() override
    {
        if (handle != platform::noHandle) platform::closeHandle(handle);
        platform::allowHelperThreads(false);
    }

    // Flushes lines one at a time; the text they make, and whether any flush found the disk full.
    std::string flushLines(int count, bool* someNotTaken = nullptr)
    {
        std::string all;
        for (int line = 0; line < count; ++line) {
            std::string text = "C:\\folder-" + std::to_string(line) + "\\\r\n";
            bool allTaken = true;
            EXPECT_EQ(platform::writeAndFlushHandle(handle, text.data(), text.size(), allTaken), 0);
            if (!allTaken && someNotTaken != nullptr) *someNotTaken = true;
            all += text;
        }
        return all;
    }

    platform::Handle handle = platform::noHandle;
};

TEST_F(WriteBehind, FlushesAreWrittenInOrderByTheWriterFromTheSecondOn)
{
    struct Case {
        const char* what;
        unsigned processors;
        std::size_t eachWrite;  // 0: the host takes all it is given
        bool writer;
    } cases[] = {
        {"four processors", 4, 0, true},
        {"each write taken in part", 4, 7, true},
        {"two processors", 2, 0, true},
        {"one processor", 1, 0, false},
    };
    for (const Case& c : cases) {
        SetUp();
        fakeHost::setProcessors(c.processors);
        fakeHost::limitEachWrite(c.eachWrite);
        ASSERT_EQ(platform::createFile("out", handle), 0);
        // More than the ring holds, so that the program also waits for room.
        std::string all = flushLines(60000);
        bool allTaken = false;
        EXPECT_EQ(platform::flushHandle(handle, allTaken), 0) << c.what << ": a flush that adds nothing";
        EXPECT_EQ(platform::finishWrites(allTaken), 0) << c.what;
        EXPECT_TRUE(allTaken) << c.what;
        EXPECT_TRUE(fakeHost::fileContents("out") == all) << c.what << ": not all, or not in order";
        auto writes = fakeHost::writes();
        ASSERT_FALSE(writes.empty());
        EXPECT_FALSE(writes.front().byHelper) << c.what << ": the first flush is the program's own";
        // The program writes its first flush (in as many writes as the host needs), the writer
        // all the others.
        std::size_t byProgram = 0;
        bool writerBegan = false;
        for (const auto& write : writes) {
            if (write.byHelper) writerBegan = true;
            else byProgram += write.taken;
            EXPECT_FALSE(writerBegan && !write.byHelper) << c.what << ": the program wrote after the writer";
        }
        EXPECT_EQ(writerBegan, c.writer) << c.what;
        EXPECT_EQ(byProgram, c.writer ? all.find('\n') + 1 : all.size()) << c.what;
        platform::closeHandle(handle);
        handle = platform::noHandle;
        platform::allowHelperThreads(false);
    }
}

// Into a pipe, every write the writer and the program make is one the system takes whole even
// as the process dies: at most a pipe's whole write, and ending at a line's end.
TEST_F(WriteBehind, IntoAPipeEveryWriteIsAWholePieceOfLines)
{
    fakeHost::writeToPipes(true);
    ASSERT_EQ(platform::createFile("out", handle), 0);
    std::string all = flushLines(60000);
    bool allTaken = false;
    EXPECT_EQ(platform::finishWrites(allTaken), 0);
    EXPECT_TRUE(fakeHost::fileContents("out") == all) << "not all, or not in order";
    std::size_t byWriter = 0, at = 0;
    for (const auto& write : fakeHost::writes()) {
        EXPECT_LE(write.asked, 4096u);
        at += write.taken;
        ASSERT_EQ(all[at - 1], '\n') << "a write that ends inside a line, at " << at;
        if (write.byHelper) ++byWriter;
    }
    EXPECT_GT(byWriter, 0u) << "no writer";
}

TEST_F(WriteBehind, AFullDiskIsTheOutcomeOfEveryFlushFromThenOn)
{
    ASSERT_EQ(platform::createFile("out", handle), 0);
    fakeHost::diskRoom(10000);
    bool toldByAFlush = false;
    std::string all = flushLines(2000, &toldByAFlush);
    bool allTaken = true;
    EXPECT_EQ(platform::finishWrites(allTaken), 0);
    // Whether a flush came after the writer failed depends on the threads' pace.
    EXPECT_NE(toldByAFlush, !allTaken) << "told once: by a later flush, or else by the way out's wait";
    EXPECT_EQ(fakeHost::fileContents("out"), all.substr(0, 10000)) << "as much as the disk took";
    std::string more = "C:\\later\\\r\n";
    allTaken = true;
    EXPECT_EQ(platform::writeAndFlushHandle(handle, more.data(), more.size(), allTaken), 0);
    EXPECT_FALSE(allTaken) << "and every flush after it";
    allTaken = true;
    platform::flushHandle(handle, allTaken);
    EXPECT_FALSE(allTaken) << "a flush that adds nothing as well";
    fakeHost::diskRoom(100000);
    allTaken = true;
    EXPECT_EQ(platform::finishWrites(allTaken), 0);
    EXPECT_TRUE(allTaken) << "a failure that a flush answered with is not the way out's to report";
    EXPECT_EQ(fakeHost::fileContents("out").size(), 10000u) << "nothing is written after the failure";
}

TEST_F(WriteBehind, MemoryGivenBackLeavesTheProgramWritingItself)
{
    ASSERT_EQ(platform::createFile("out", handle), 0);
    std::string all = flushLines(500);
    EXPECT_TRUE(platform::releasePlatformMemory()) << "the writer held its ring";
    std::size_t before = fakeHost::writes().size();
    all += flushLines(10);
    auto writes = fakeHost::writes();
    ASSERT_EQ(writes.size(), before + 10);
    for (std::size_t index = before; index < writes.size(); ++index) EXPECT_FALSE(writes[index].byHelper);
    EXPECT_EQ(fakeHost::fileContents("out"), all);
}

}  // namespace
