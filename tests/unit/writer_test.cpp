// The writer's rules that hold on every host: what it puts, and its error numbers.
#include "runtime/io_error.h"
#include "runtime/platform/system.h"
#include "runtime/text_stream.h"
#include "support/stream_fixtures.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST_F(Writer, ACreatedFileIsEmptied)
{
    // The old text must vanish at creation: the file is read while the stream is still open and
    // nothing has been put.
    writeFile(scratch.path("out"), "old contents");
    create(scratch.path("out"));
    EXPECT_EQ(readFile(scratch.path("out")), "");
}

TEST_F(Writer, ErrorNumbers)
{
    // Neither bound nor opened: puts give 105, creating gives 102, flushing and closing give 103.
    // Each number is taken before the next call, since a pending error would silence later puts.
    TextStream never;
    writeString(never, toStr255("x"), 0);
    EXPECT_EQ(takeIoError(), 105);
    endWrite(never);
    EXPECT_EQ(takeIoError(), 105);
    createForWriting(never);
    EXPECT_EQ(takeIoError(), 102);
    flushStream(never);
    EXPECT_EQ(takeIoError(), 103);
    closeStream(never);
    EXPECT_EQ(takeIoError(), 103);

    struct Case {
        std::string name;
        std::uint16_t expected;
    } cases[] = {
        {scratch.path("no-such-directory/out"), 3},
        {scratch.root, 5},
        {"", 2},
    };
    for (const Case& c : cases) {
        TextStream failed;
        bindFile(failed, toStr255(c.name));
        createForWriting(failed);
        EXPECT_EQ(takeIoError(), c.expected) << c.name;
        // A failed creation leaves the stream closed, so the put that follows reports 105 rather
        // than the creation's number.
        EXPECT_EQ(failed.state, StreamState::closed);
        writeLineEnd(failed);
        EXPECT_EQ(takeIoError(), 105);
    }

    writeFile(scratch.path("in"), "abc");
    TextStream reading;
    bindFile(reading, toStr255(scratch.path("in")));
    openForReading(reading);
    // A stream open for reading refuses puts with the same number as a closed one.
    writeInteger(reading, 1, 0);
    EXPECT_EQ(takeIoError(), 105);
    closeOpenStream(reading);
}

TEST_F(Writer, APendingErrorStopsPutsButNotFlushes)
{
    create(scratch.path("out"));
    write("kept");
    // Set by hand, the error makes the next two puts do nothing. The flush still moves "kept" to
    // the disk and leaves the 9 in place.
    pendingIoError = 9;
    write("lost");
    writeLineEnd(stream);
    flushStream(stream);
    EXPECT_EQ(readFile(scratch.path("out")), "kept");
    EXPECT_EQ(takeIoError(), 9);
    // A later failure overwrites an earlier one.
    pendingIoError = 9;
    // The first close succeeds despite the pending 9; the second finds the stream closed, and its
    // 103 replaces the 9.
    closeStream(stream);
    closeStream(stream);
    EXPECT_EQ(takeIoError(), 103);
}

TEST_F(Writer, NumbersAndWidths)
{
    // Width is a minimum, padded on the left: 7 in 3 gives two spaces and the digit, while 123 in
    // 2 is written whole. A negative width adds nothing. The smallest value is a subtraction
    // because 2147483648 does not fit a 32-bit int.
    struct Case {
        std::int32_t value;
        std::int16_t width;
        const char* expected;
    } cases[] = {{0, 0, "0"},   {-5, 0, "-5"},  {7, 3, "  7"}, {123, 2, "123"},
                 {-12, 4, " -12"}, {2147483647, 0, "2147483647"}, {-2147483647 - 1, 0, "-2147483648"},
                 {42, -3, "42"}};
    create(scratch.path("out"));
    std::string expected;
    // Nothing separates the numbers, so the file begins "0-5  7123 -12" and one stray space would
    // fail the comparison.
    for (const Case& c : cases) {
        writeInteger(stream, c.value, c.width);
        expected += c.expected;
    }
    writeString(stream, toStr255("abc"), 2);
    writeString(stream, toStr255("abc"), 5);
    expected += "abc  abc";
    flushStream(stream);
    EXPECT_EQ(readFile(scratch.path("out")), expected);
}

}  // namespace
