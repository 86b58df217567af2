// The transfers on the fake host, which logs every write it is asked for: text written to a
// file is gathered and handed over at the flush, a write the host takes in part is continued,
// and a disk that takes nothing more is a short count, 101 to the text streams.
#include "runtime/io_error.h"
#include "runtime/platform/system.h"
#include "runtime/text_stream.h"
#include "tests/fake_host/fake_host.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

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

// A stream's writes and flushes, as lengths of text: a flush is one write of everything written
// since the last, in order, whether it was held in the stream's buffer, passed on as it stood or
// both; and what would not fit the gathering area goes first, whole.
TEST(TransfersThroughAStream, EachFlushIsOneWriteOfWhatWasWrittenSinceTheLast)
{
    constexpr std::size_t flush = 0, lineEnd = std::size_t(-1);
    struct Case {
        const char* name;
        std::vector<std::size_t> steps;  // a write of that many characters, a flush or a line end
        std::vector<std::size_t> writes;  // the lengths the host is asked to write, in turn
    };
    const std::vector<Case> cases = {
        {"short texts", {5, 7, flush, 3, flush}, {12, 3}},
        {"a buffer's worth or more, met by an empty buffer", {200, flush, 128, flush}, {200, 128}},
        {"a short text, then a buffer's worth", {5, 200, flush}, {205}},
        {"a buffer's worth, then a short text", {200, 5, flush}, {205}},
        {"a buffer's worth, a short text, a buffer's worth", {300, 5, lineEnd, 300, flush}, {607}},
        {"a flush with nothing to add", {flush, 5, flush, flush}, {5}},
        {"more than the gathering area holds", {std::vector<std::size_t>(300, 255)}, {65535, 10965}},
        {"a text larger than the area", {5, 70000, 5, flush}, {128, 69877, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakeHost::reset();
        takeIoError();
        TextStream stream;
        bindFile(stream, toStr255("out"));
        createForWriting(stream);
        ASSERT_EQ(takeIoError(), 0);
        std::string expected;
        char next = 'a';
        for (std::size_t step : c.steps) {
            if (step == flush) {
                flushStream(stream);
            } else if (step == lineEnd) {
                writeLineEnd(stream);
                expected += "\r\n";
            } else {
                std::string text(step, next);
                next = next == 'z' ? 'a' : char(next + 1);
                writeString(stream, text, 0);
                endWrite(stream);
                expected += text;
            }
            ASSERT_EQ(takeIoError(), 0);
        }
        closeStream(stream);
        ASSERT_EQ(takeIoError(), 0);
        std::vector<std::size_t> asked;
        for (const fakeHost::Write& write : fakeHost::writes()) asked.push_back(write.asked);
        EXPECT_EQ(asked, c.writes);
        EXPECT_EQ(fakeHost::fileContents("out"), expected) << "the text whole and in order";
    }
}

// A stream created again, on another file, gathers for the new one.
TEST(TransfersThroughAStream, AStreamCreatedAgainWritesItsNewFile)
{
    fakeHost::reset();
    takeIoError();
    TextStream stream;
    for (const char* name : {"one", "two"}) {
        bindFile(stream, toStr255(name));
        createForWriting(stream);
        writeString(stream, std::string(200, name[0]), 0);
        writeString(stream, std::string(3, name[1]), 0);
        flushStream(stream);
        writeString(stream, std::string(200, name[2]), 0);
        closeStream(stream);
        ASSERT_EQ(takeIoError(), 0);
    }
    EXPECT_EQ(fakeHost::fileContents("one"), std::string(200, 'o') + "nnn" + std::string(200, 'e'));
    EXPECT_EQ(fakeHost::fileContents("two"), std::string(200, 't') + "www" + std::string(200, 'o'));
}

}  // namespace
