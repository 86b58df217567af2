// The transfers on the fake host, which logs every write it is asked for: text written to a
// file is gathered and handed over at the flush, a write the host takes in part is continued,
// and a disk that takes nothing more is a short count, 101 to the text streams.
#include "runtime/io_error.h"
#include "runtime/platform/system.h"
#include "runtime/text_stream.h"
#include "tests/fake_host/fake_host.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// Each test gets an emptied file "out" and an open handle to it, with the host's limits and log
// reset before.
class Transfers : public ::testing::Test {
protected:
    void SetUp() override
    {
        fakeHost::reset();
        takeIoError();
        ASSERT_EQ(platform::createFile("out", handle), 0);
    }
    void TearDown() override { platform::closeHandle(handle); }

    void put(const std::string& text)
    {
        bool allTaken = false;
        // A failed ASSERT leaves only put, not the test that called it.
        ASSERT_EQ(platform::writeHandle(handle, text.data(), text.size(), allTaken), 0);
        EXPECT_TRUE(allTaken);
    }

    platform::Handle handle = platform::noHandle;
};

TEST_F(Transfers, WhatIsWrittenIsGatheredAndHandedOverAtTheFlush)
{
    std::string text;
    // The 200 lines come to 1890 bytes (10 of 8, 90 of 9 and 100 of 10), and all of them must be
    // held back until the flush.
    for (int piece = 0; piece < 200; ++piece) {
        std::string line = "line " + std::to_string(piece) + "\r\n";
        put(line);
        text += line;
    }
    EXPECT_TRUE(fakeHost::writes().empty());
    bool allTaken = false;
    EXPECT_EQ(platform::flushHandle(handle, allTaken), 0);
    EXPECT_TRUE(allTaken);
    ASSERT_EQ(fakeHost::writes().size(), 1u) << "one write for everything gathered";
    EXPECT_EQ(fakeHost::fileContents("out"), text);
    EXPECT_EQ(platform::flushHandle(handle, allTaken), 0);
    EXPECT_EQ(fakeHost::writes().size(), 1u) << "nothing is left to hand over";
}

TEST_F(Transfers, AWriteTakenInPartIsContinued)
{
    fakeHost::limitEachWrite(3);
    std::string text(1000, 'p');
    put(text + "end");
    bool allTaken = false;
    EXPECT_EQ(platform::flushHandle(handle, allTaken), 0);
    EXPECT_TRUE(allTaken);
    EXPECT_EQ(fakeHost::fileContents("out"), text + "end");
    std::vector<fakeHost::Write> writes = fakeHost::writes();
    // 1003 bytes at 3 a write: 334 writes take 1002, and the 335th asks for the last one.
    ASSERT_EQ(writes.size(), 335u);
    EXPECT_EQ(writes.front().asked, 1003u);
    EXPECT_EQ(writes.back().asked, 1u) << "each write asks for the rest";
}

TEST_F(Transfers, ADiskThatTakesNothingMoreIsAShortCount)
{
    fakeHost::diskRoom(10);
    put("0123456789 and more");
    // Starts as true, so that the false checked below can only come from the flush.
    bool allTaken = true;
    // The full disk is no error number here: the call returns 0, and only allTaken tells that text
    // was left over.
    EXPECT_EQ(platform::flushHandle(handle, allTaken), 0);
    EXPECT_FALSE(allTaken);
    EXPECT_EQ(fakeHost::fileContents("out"), "0123456789");
}

TEST(TransfersThroughAStream, AFullDiskIs101AtTheFlush)
{
    fakeHost::reset();
    takeIoError();
    // Room for exactly the first line: "C:\" and its line end are 3 + 2 bytes. Nothing of the
    // second line fits.
    fakeHost::diskRoom(5);
    TextStream stream;
    bindFile(stream, toStr255("listing"));
    createForWriting(stream);
    // Checked before any text is written, so the 101 below cannot come from creating the file.
    ASSERT_EQ(takeIoError(), 0);
    writeString(stream, toStr255("C:\\"), 0);
    writeLineEnd(stream);
    writeString(stream, toStr255("C:\\a\\"), 0);
    writeLineEnd(stream);
    EXPECT_EQ(pendingIoError, 0) << "a disk file gets its text at the flush";
    flushStream(stream);
    // The short count that flushHandle reports through allTaken becomes an error number at the
    // stream.
    EXPECT_EQ(takeIoError(), 101);
    EXPECT_EQ(fakeHost::fileContents("listing"), "C:\\\r\n") << "what fitted";
    closeStream(stream);
}

}  // namespace
