// The reader's line model over byte fixtures, around the edges of the 128-character buffer and
// of the 255-character cut, and its error numbers.
#include "runtime/io_error.h"
#include "runtime/text_stream.h"
#include "support/stream_fixtures.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Reads every line as a reader that stops at the end of the file does.
std::vector<std::string> lines(TextStream& stream)
{
    std::vector<std::string> found;
    // The end is asked for before each read, so an empty file or a leading Ctrl-Z gives no lines
    // at all. The limit of 100 makes a reader that never reaches its end fail the comparison
    // instead of hanging the test.
    while (!atEndOfFile(stream) && found.size() < 100) {
        found.emplace_back(view(readString(stream, 255)));
        // Reading stops at 255 characters or at the line end without passing it; this step drops
        // the rest of the line. Of 300 characters the first 255 are kept, and the other 45 go with
        // the CR LF, so the next read starts on the following line.
        skipLine(stream);
    }
    // A pending error also makes the stream say it is at its end, so without this check a failed
    // read would look like a shorter file.
    EXPECT_EQ(pendingIoError, 0);
    return found;
}

std::string repeated(std::size_t count, char character) { return std::string(count, character); }

TEST_F(Reader, LineModel)
{
    // A hex escape takes every hex digit that follows, so the literals are split after \x1a where
    // the text goes on with a to f. The NUL case passes its length of 5 because a plain literal
    // would end at its first byte. In the buffer cases the count of x moves the line end: after
    // 127 the CR is byte 128 and the LF opens the next buffer; after 128 both lie in the next one.
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"CR LF lines, last without a line end", "abc\r\ndef", {"abc", "def"}},
        {"a final line end opens no line", "abc\r\n", {"abc"}},
        {"an empty last line", "abc\r\n\r\n", {"abc", ""}},
        {"a lone CR ends a line", "a\r\rb", {"a", "", "b"}},
        {"a lone LF is text", "a\nb\r", {"a\nb"}},
        {"LF before CR", "a\n\r\nb", {"a\n", "b"}},
        {"Ctrl-Z ends the text", "abc\x1a" "def\r\n", {"abc"}},
        {"Ctrl-Z first", "\x1a" "abc", {}},
        {"Ctrl-Z after a line end", "abc\r\n\x1a\r\nxyz", {"abc"}},
        {"empty", "", {}},
        {"NUL and high bytes are text", std::string("\0\x80\xff\r\n", 5), {std::string("\0\x80\xff", 3)}},
        {"CR LF split by the buffer", repeated(127, 'x') + "\r\ny", {repeated(127, 'x'), "y"}},
        {"CR last in the buffer", repeated(128, 'x') + "\r\ny", {repeated(128, 'x'), "y"}},
        {"CR first in the second buffer", repeated(129, 'x') + "\r\ny", {repeated(129, 'x'), "y"}},
        {"254 characters", repeated(254, 'a') + "\r\nb", {repeated(254, 'a'), "b"}},
        {"255 characters", repeated(255, 'a') + "\r\nb", {repeated(255, 'a'), "b"}},
        {"256 characters are cut", repeated(256, 'a') + "\r\nb", {repeated(255, 'a'), "b"}},
        {"300 characters are cut", repeated(300, 'a') + "\r\nb", {repeated(255, 'a'), "b"}},
        {"LF-only lines are one line", "a\nb\nc\n", {"a\nb\nc\n"}},
        {"a long LF-only file gives its first 255", repeated(400, '\n'), {repeated(255, '\n')}},
    };
    for (const Case& c : cases) EXPECT_EQ(lines(open(c.bytes)), c.lines) << c.what;
}

// A disk file's text is taken where it lies in the 64 KiB block the platform reads ahead, and
// scanned for line ends and Ctrl-Z sixteen and eight bytes at a time: lines across the block's
// end, and a line end or Ctrl-Z at every place in the scan's chunks and words.
TEST_F(Reader, TheReadAheadBlocksEdges)
{
    // The counts put the tested bytes at chosen offsets. After block - 1 characters the CR is the
    // block's last byte and the LF the next block's first. In the line across the block, block -
    // 102 characters and a CR LF leave 100 bytes, so 100 y lie on each side of the edge. Lines
    // this long still come back as 255 characters, the rest being skipped through the block's end.
    constexpr std::size_t block = 64 * 1024;
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"CR LF split by the block", repeated(block - 1, 'x') + "\r\ny", {repeated(255, 'x'), "y"}},
        {"CR last in the block", repeated(block - 2, 'x') + "\r\ny", {repeated(255, 'x'), "y"}},
        {"a line across the block",
         repeated(block - 102, 'x') + "\r\n" + repeated(200, 'y') + "\r\nz",
         {repeated(255, 'x'), repeated(200, 'y'), "z"}},
        {"Ctrl-Z first in the second block", repeated(block - 2, 'x') + "\r\n\x1a" "after\r\n", {repeated(255, 'x')}},
        {"a line end and Ctrl-Z in one word", "ab\x1a\rcd\r\n", {"ab"}},
        {"Ctrl-Z after a line end in one word", "ab\rc\x1a" "d\r\n", {"ab", "c"}},
        {"bytes one above and below CR and Ctrl-Z", "\x0c\x0e\x19\x1b\x8d\x9a\r\n", {"\x0c\x0e\x19\x1b\x8d\x9a"}},
    };
    for (const Case& c : cases) EXPECT_EQ(lines(open(c.bytes)), c.lines) << c.what;
    // Forty positions take the stop byte through two whole chunks of sixteen and into a third. The
    // second line is one longer than the first, so a result that repeats or swaps lines cannot
    // pass.
    for (std::size_t at = 0; at < 40; ++at) {
        EXPECT_EQ(lines(open(repeated(at, 'a') + "\r\n" + repeated(at + 1, 'b'))),
                  (std::vector<std::string> {repeated(at, 'a'), repeated(at + 1, 'b')}))
            << "a line end after " << at;
        // Text before a Ctrl-Z counts as a line though no line end closes it. With nothing before
        // it, at 0, there is no line at all, not an empty one.
        EXPECT_EQ(lines(open(repeated(at, 'a') + "\x1a" + repeated(9, 'b'))),
                  at == 0 ? std::vector<std::string> {} : std::vector<std::string> {repeated(at, 'a')})
            << "Ctrl-Z after " << at;
    }
}

TEST_F(Reader, ReadStringStopsAtItsMaximumWithinALine)
{
    // Reading never passes a line end by itself: after "abcde" and "fg" a third read gives an
    // empty string and would go on doing so until skipLine moves to "h".
    open("abcdefg\r\nh");
    EXPECT_EQ(view(readString(stream, 5)), "abcde");
    EXPECT_EQ(view(readString(stream, 5)), "fg");
    EXPECT_EQ(view(readString(stream, 5)), "");
    skipLine(stream);
    EXPECT_EQ(view(readString(stream, 5)), "h");
    skipLine(stream);
    // A second skip at the end of the text is harmless: it moves nothing and leaves no error, as
    // the last check shows.
    skipLine(stream);
    EXPECT_TRUE(atEndOfFile(stream));
    EXPECT_EQ(view(readString(stream, 255)), "");
    EXPECT_EQ(pendingIoError, 0);
}

// The reader copies as it scans, sixteen characters at a time, but never beyond the room it is
// given, whatever the maximum and wherever the line ends.
TEST_F(Reader, ReadStringIntoWritesOnlyItsRoom)
{
    const std::string line = repeated(50, 'x');
    for (std::uint8_t maximum = 1; maximum <= 40; ++maximum) {
        // One text is longer than any maximum, so the maximum ends the read; the other has maximum
        // / 2 characters before its CR, so the line end does. A maximum of 1 gives an empty line
        // there, and one of 40 gives 20 characters.
        for (std::string text : {line + "\r\n", line.substr(0, maximum / 2) + "\r\n" + line}) {
            open(text);
            char room[64];
            std::fill(std::begin(room), std::end(room), '#');
            std::uint8_t length = readStringInto(stream, maximum, room);
            EXPECT_EQ(std::string(room, length), text.substr(0, std::min<std::size_t>(maximum, text.find('\r'))));
            // Only bytes from maximum on must keep their fill; those between the length and the
            // maximum may be overwritten by a chunk copy. The room of 64 holds the largest maximum
            // and one more chunk, 40 + 16 = 56, so such an overrun would still land where this
            // check sees it.
            EXPECT_EQ(std::string(room + maximum, sizeof room - maximum), repeated(sizeof room - maximum, '#'))
                << "a maximum of " << int(maximum);
        }
    }
    EXPECT_EQ(pendingIoError, 0);
}

TEST_F(Reader, AMissingFileIs2AndAReadAfterItIs104)
{
    bindFile(stream, toStr255(scratch.path("missing")));
    openForReading(stream);
    EXPECT_EQ(pendingIoError, 2);
    EXPECT_EQ(stream.state, StreamState::closed);
    // The 2 has not been taken yet, and the read replaces it with 104: a stream that is not open
    // reports its own error over a pending one.
    EXPECT_EQ(view(readString(stream, 255)), "");
    EXPECT_EQ(takeIoError(), 104);
}

TEST_F(Reader, OpenFailures)
{
    struct Case {
        std::string name;
        std::uint16_t expected;
    } cases[] = {
        {scratch.path("missing"), 2},
        {scratch.path("no-such-directory/file"), 3},
        {scratch.root, 5},
        {scratch.path("input/below-a-file"), 3},
    };
    // This file must exist before the loop: the last case uses it as if it were a directory, and
    // expects 3 like a directory that is missing. Opening a directory itself gives 5.
    writeFile(scratch.path("input"), "x");
    for (const Case& c : cases) {
        bindFile(stream, toStr255(c.name));
        openForReading(stream);
        EXPECT_EQ(takeIoError(), c.expected) << c.name;
        EXPECT_EQ(stream.state, StreamState::closed) << c.name;
    }
}

TEST_F(Reader, StreamsThatCannotBeReadSayTheyAreAtTheirEnd)
{
    // A stream bound to no file answers that it is at its end and also leaves 104, so a loop over
    // it stops. Opening it is a different error, 102.
    TextStream never;
    EXPECT_TRUE(atEndOfFile(never));
    EXPECT_EQ(takeIoError(), 104);
    openForReading(never);
    EXPECT_EQ(takeIoError(), 102);

    writeFile(scratch.path("output"), "");
    TextStream writing;
    bindFile(writing, toStr255(scratch.path("output")));
    createForWriting(writing);
    skipLine(writing);
    EXPECT_EQ(takeIoError(), 104);
    EXPECT_EQ(view(readString(writing, 255)), "");
    EXPECT_EQ(takeIoError(), 104);
    closeOpenStream(writing);
}

TEST_F(Reader, APendingErrorStopsReadingUntilItIsTaken)
{
    open("abc\r\ndef");
    pendingIoError = 7;
    EXPECT_EQ(view(readString(stream, 255)), "");
    skipLine(stream);
    EXPECT_TRUE(atEndOfFile(stream));
    EXPECT_EQ(takeIoError(), 7);
    // None of the three calls made under the pending error moved the stream: once the 7 is taken,
    // reading goes on at the first line.
    EXPECT_EQ(view(readString(stream, 255)), "abc");
}

TEST_F(Reader, ClosingAndReopening)
{
    open("abc\r\ndef");
    EXPECT_EQ(view(readString(stream, 255)), "abc");
    flushStream(stream);  // a stream open for reading is left alone
    EXPECT_EQ(pendingIoError, 0);
    openForReading(stream);  // closes and starts again from the beginning
    EXPECT_EQ(view(readString(stream, 255)), "abc");
    closeStream(stream);
    EXPECT_EQ(pendingIoError, 0);
    // Closing or flushing a closed stream is an error, 103, while flushing one open for reading is
    // not. Each error is taken before the next call, since a pending one would stop the later
    // reads.
    closeStream(stream);
    EXPECT_EQ(takeIoError(), 103);
    flushStream(stream);
    EXPECT_EQ(takeIoError(), 103);
    openForReading(stream);  // the binding stays
    EXPECT_EQ(view(readString(stream, 255)), "abc");
}

}  // namespace
