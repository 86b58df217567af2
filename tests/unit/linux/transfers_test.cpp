// How the POSIX layer hands text to the system and reads it: one write at each flush, a device
// at the end of every statement, full devices and closed pipes, and read-ahead in large blocks.
#include "runtime/io_error.h"
#include "runtime/platform/linux/system_calls.h"
#include "runtime/platform/system.h"
#include "runtime/text_stream.h"
#include "support/stream_fixtures.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int writeCalls = 0;

// How many write calls the system gets while action runs.
template <typename Action>
int writesDuring(Action action)
{
    writeCalls = 0;
    auto& calls = platform::linuxHost::systemCalls;
    auto saved = calls.write;
    calls.write = [](int descriptor, const void* buffer, std::size_t count) {
        ++writeCalls;
        return ::write(descriptor, buffer, count);
    };
    action();
    calls.write = saved;
    return writeCalls;
}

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
    std::signal(SIGPIPE, SIG_IGN);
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

// Reads the process's count of read system calls.
long readSystemCalls()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    long value = 0;
    while (io >> key >> value)
        if (key == "syscr:") return value;
    return -1;
}

TEST_F(Reader, ADiskFileIsNotReadOneSystemCallPer128Bytes)
{
    std::string bytes;
    for (int line = 0; line < 20000; ++line) bytes += "line " + std::to_string(line) + "\r\n";
    open(bytes);
    long before = readSystemCalls();
    std::size_t count = 0;
    while (!atEndOfFile(stream)) {
        readString(stream, 255);
        skipLine(stream);
        ++count;
    }
    long calls = readSystemCalls() - before;
    EXPECT_EQ(count, 20000u);
    EXPECT_LT(calls, long(bytes.size() / 128 / 16)) << bytes.size() << " bytes";
}

}  // namespace
