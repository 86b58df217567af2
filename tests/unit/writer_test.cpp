// When the writer passes text on and the system gets it, for disk files and for devices, and
// its error numbers.
#include "runtime/io_error.h"
#include "runtime/platform/posix/system_calls.h"
#include "runtime/platform/system.h"
#include "runtime/text_stream.h"
#include "support/scratch.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class Writer : public ::testing::Test {
protected:
    void SetUp() override
    {
        takeIoError();
        std::signal(SIGPIPE, SIG_IGN);
    }

    void create(const std::string& name)
    {
        bindFile(stream, toStr255(name));
        createForWriting(stream);
        ASSERT_EQ(takeIoError(), 0);
    }

    void write(const std::string& text) { writeString(stream, text, 0); }

    // How many write calls the system gets while action runs.
    template <typename Action>
    int writesDuring(Action action)
    {
        writeCalls = 0;
        auto& calls = platform::posix::systemCalls;
        auto saved = calls.write;
        calls.write = [](int descriptor, const void* buffer, std::size_t count) {
            ++writeCalls;
            return ::write(descriptor, buffer, count);
        };
        action();
        calls.write = saved;
        return writeCalls;
    }
    static inline int writeCalls = 0;

    Scratch scratch;
    TextStream stream;
};

TEST_F(Writer, ADiskFileGetsItsTextInOneWriteAtEachFlushAndClose)
{
    std::string name = scratch.path("out");
    create(name);
    int writes = writesDuring([&] {
        write(std::string(125, 'a'));
        writeLineEnd(stream);  // the end of a statement hands nothing to a disk file
        write("b");            // the 128th character fills the buffer: it is gathered
        write(std::string(300, 'c'));
        endWrite(stream);
    });
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(readFile(name), "");
    writes = writesDuring([&] { flushStream(stream); });
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(readFile(name), std::string(125, 'a') + "\r\nb" + std::string(300, 'c'));
    writes = writesDuring([&] {
        write("e");
        closeStream(stream);
    });
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(readFile(name), std::string(125, 'a') + "\r\nb" + std::string(300, 'c') + "e");
    EXPECT_EQ(pendingIoError, 0);
}

TEST_F(Writer, TextBeyondTheGatheringAreaIsHandedOverAsItFills)
{
    std::string name = scratch.path("out");
    create(name);
    std::string line(255, 'x');
    std::size_t total = 0;
    int writes = writesDuring([&] {
        while (total < 200 * 1024) {
            write(line);
            total += line.size();
        }
    });
    EXPECT_GE(writes, 3);
    EXPECT_LE(writes, 4);
    flushStream(stream);
    EXPECT_EQ(readFile(name), std::string(total, 'x'));
}

TEST_F(Writer, ACreatedFileIsEmptied)
{
    writeFile(scratch.path("out"), "old contents");
    create(scratch.path("out"));
    EXPECT_EQ(readFile(scratch.path("out")), "");
}

TEST_F(Writer, ADeviceGetsTextAtTheEndOfEveryStatement)
{
    std::string name = scratch.path("fifo");
    ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
    int reader = ::open(name.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    create(name);
    EXPECT_EQ(stream.target, StreamTarget::device);
    char got[16];
    write("abc");
    EXPECT_EQ(::read(reader, got, sizeof got), -1);
    endWrite(stream);
    EXPECT_EQ(::read(reader, got, sizeof got), 3);
    write("x");
    writeLineEnd(stream);
    EXPECT_EQ(::read(reader, got, sizeof got), 3);
    EXPECT_EQ(std::string(got, 3), "x\r\n");
    closeStream(stream);
    ::close(reader);
}

TEST_F(Writer, AFullDeviceIsAWriteFault)
{
    // The text went nowhere: reporting success would lose it.
    create("/dev/full");
    write("abc");
    endWrite(stream);
    EXPECT_EQ(takeIoError(), 160);
    closeStream(stream);
}

TEST_F(Writer, AClosedPipeIsAWriteFaultAndTheWriteGoesOn)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    create("/dev/fd/" + std::to_string(ends[1]));
    ::close(ends[0]);
    ::close(ends[1]);
    // The statement's end hands the text to the device; the failure does not stop what follows.
    write("zz");
    endWrite(stream);
    EXPECT_EQ(takeIoError(), 160);
    write("after");
    closeStream(stream);
    EXPECT_EQ(takeIoError(), 160);
    EXPECT_EQ(stream.state, StreamState::closed);
}

TEST_F(Writer, ErrorNumbers)
{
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
        EXPECT_EQ(failed.state, StreamState::closed);
        writeLineEnd(failed);
        EXPECT_EQ(takeIoError(), 105);
    }

    writeFile(scratch.path("in"), "abc");
    TextStream reading;
    bindFile(reading, toStr255(scratch.path("in")));
    openForReading(reading);
    writeInteger(reading, 1, 0);
    EXPECT_EQ(takeIoError(), 105);
}

TEST_F(Writer, APendingErrorStopsPutsButNotFlushes)
{
    create(scratch.path("out"));
    write("kept");
    pendingIoError = 9;
    write("lost");
    writeLineEnd(stream);
    flushStream(stream);
    EXPECT_EQ(readFile(scratch.path("out")), "kept");
    EXPECT_EQ(takeIoError(), 9);
    // A later failure overwrites an earlier one.
    pendingIoError = 9;
    closeStream(stream);
    closeStream(stream);
    EXPECT_EQ(takeIoError(), 103);
}

TEST_F(Writer, NumbersAndWidths)
{
    struct Case {
        std::int32_t value;
        std::int16_t width;
        const char* expected;
    } cases[] = {{0, 0, "0"},   {-5, 0, "-5"},  {7, 3, "  7"}, {123, 2, "123"},
                 {-12, 4, " -12"}, {2147483647, 0, "2147483647"}, {-2147483647 - 1, 0, "-2147483648"},
                 {42, -3, "42"}};
    create(scratch.path("out"));
    std::string expected;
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
