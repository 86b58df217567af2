// Faults of Linux's own that a real disk cannot be made to give, injected through the
// system-call table: a pipe read that finds nothing after all, a write that takes nothing, a
// failing status request, a failing directory read, and no openat2.
#include "runtime/io_error.h"
#include "runtime/platform/linux/system_calls.h"
#include "runtime/platform/system.h"
#include "runtime/text_stream.h"
#include "support/scratch.h"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

using platform::linuxHost::systemCalls;

// Puts the host's calls back after every test.
class SystemCallFaults : public ::testing::Test {
protected:
    void SetUp() override { takeIoError(); }
    void TearDown() override
    {
        systemCalls = platform::linuxHost::hostSystemCalls();
        takeIoError();
    }

    std::string writeThrough(const std::string& text)
    {
        TextStream stream;
        bindFile(stream, toStr255(scratch.path("out")));
        createForWriting(stream);
        EXPECT_EQ(takeIoError(), 0);
        writeString(stream, text, 0);
        flushStream(stream);
        std::uint16_t failure = takeIoError();
        closeStream(stream);
        takeIoError();
        return failure == 0 ? readFile(scratch.path("out")) : "error " + std::to_string(failure);
    }

    Scratch scratch;
};

// A pipe that says it is ready, then answers that nothing is there after all (another reader
// took the input first): the read waits again and reads what comes.
TEST_F(SystemCallFaults, APipeReadThatFindsNothingThereWaitsAndReadsAgain)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::write(ends[1], "abc", 3), 3);
    static int reads = 0;
    reads = 0;
    systemCalls.read = [](int descriptor, void* buffer, std::size_t size) -> ssize_t {
        if (++reads == 1) {
            errno = EAGAIN;
            return -1;
        }
        return ::read(descriptor, buffer, size);
    };
    char buffer[16];
    std::uint16_t got = 0;
    EXPECT_EQ(platform::readHandle(platform::Handle(ends[0]), buffer, sizeof buffer, got), 0);
    EXPECT_EQ(std::string(buffer, got), "abc");
    EXPECT_EQ(reads, 2);
    ::close(ends[0]);
    ::close(ends[1]);
}

TEST_F(SystemCallFaults, ADiskThatTakesNothingMoreIsFull)
{
    systemCalls.write = [](int, const void*, std::size_t) -> ssize_t { return 0; };
    EXPECT_EQ(writeThrough("lost"), "error 101");
}

// The faults every host meets are in the shared table (faults_test.cpp); a status request that
// fails is Linux's own.
TEST_F(SystemCallFaults, AStatusRequestThatFailsIsAGeneralFailure)
{
    writeFile(scratch.path("in"), "text\r\n");
    systemCalls.fstat = [](int, struct stat*) {
        errno = EIO;
        return -1;
    };
    TextStream stream;
    bindFile(stream, toStr255(scratch.path("in")));
    openForReading(stream);
    EXPECT_EQ(takeIoError(), 162);
    EXPECT_EQ(stream.state, StreamState::closed);
}

TEST_F(SystemCallFaults, AFailingDirectoryReadIsNotTheEndOfTheDirectory)
{
    std::filesystem::create_directory(scratch.path("d"));
    std::string pattern = std::filesystem::path(scratch.root).filename().string() + "\\d\\*.*";
    systemCalls.getdents64 = [](int, void*, std::size_t) -> ssize_t {
        errno = EIO;
        return -1;
    };
    platform::SearchRecord record {};
    platform::setTransferRecord(record);
    EXPECT_EQ(platform::findFirst(pattern.c_str(), platform::attribute::directory), platform::error::readFault);
}

TEST_F(SystemCallFaults, ReopeningAStreamClosesItFirst)
{
    // The text still in the buffer reaches the file before the stream is opened again.
    TextStream stream;
    bindFile(stream, toStr255(scratch.path("out")));
    createForWriting(stream);
    writeString(stream, "kept", 0);
    writeLineEnd(stream);
    openForReading(stream);
    ASSERT_EQ(takeIoError(), 0);
    EXPECT_EQ(view(readString(stream, 255)), "kept");
    closeStream(stream);
}

// Without openat2 (an old kernel answers ENOSYS, a sandbox EPERM), each step is opened from the
// one before, and a link anywhere on the way is refused as openat2 refuses it.
TEST_F(SystemCallFaults, WithoutOpenat2TheSearchIsJustAsSafe)
{
    std::filesystem::create_directories(scratch.path("real/inner/deeper"));
    std::filesystem::create_directory_symlink("real", scratch.path("link"));
    std::string base = std::filesystem::path(scratch.root).filename().string();
    for (int answer : {ENOSYS, EPERM}) {
        static int refusal;
        refusal = answer;
        systemCalls.openat2 = [](int, const char*, open_how*, std::size_t) {
            errno = refusal;
            return -1;
        };
        struct Case {
            std::string pattern;
            platform::ErrorNumber first;
        } cases[] = {
            {base + "\\real\\inner\\*.*", 0},
            {base + "\\link\\*.*", platform::error::pathNotFound},
            {base + "\\link\\inner\\*.*", platform::error::pathNotFound},
            {base + "\\real\\..\\real\\*.*", platform::error::pathNotFound},
            {base + "\\missing\\*.*", platform::error::pathNotFound},
        };
        for (const Case& c : cases) {
            platform::SearchRecord record {};
            platform::setTransferRecord(record);
            EXPECT_EQ(platform::findFirst(c.pattern.c_str(), platform::attribute::directory), c.first)
                << c.pattern << " with " << answer;
        }
    }
}

}  // namespace
