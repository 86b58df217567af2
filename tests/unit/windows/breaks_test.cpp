// The break handler on Windows, called as the system calls it: Ctrl-Break cannot be sent to a
// process from outside under every host, but what the handler does can be tested.
#include "runtime/platform/system.h"
#include "runtime/platform/host.h"
#include "runtime/platform/windows/breaks.h"
#include "runtime/platform/windows/system_calls.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <windows.h>

namespace {

std::atomic<int> flag {0};
bool controlCRaised = false;
void onControlC() { controlCRaised = true; }

TEST(Breaks, CtrlCAndCtrlBreakOnlySetTheFlag)
{
    for (DWORD event : {DWORD(CTRL_C_EVENT), DWORD(CTRL_BREAK_EVENT)}) {
        flag = 0;
        platform::takeOverBreak(flag);
        EXPECT_TRUE(platform::windowsHost::handleControlEvent(event));
        EXPECT_EQ(flag, 1);
        EXPECT_TRUE(platform::breakArrived());
        platform::giveBackBreak();
        EXPECT_FALSE(platform::breakArrived());
    }
    // The console closing is left to the system.
    EXPECT_FALSE(platform::windowsHost::handleControlEvent(CTRL_CLOSE_EVENT));
}

TEST(BreaksDeathTest, ASecondBreakEndsTheProcessAtOnce)
{
    EXPECT_EXIT(
        {
            platform::takeOverBreak(flag);
            platform::windowsHost::handleControlEvent(CTRL_BREAK_EVENT);
            platform::windowsHost::handleControlEvent(CTRL_BREAK_EVENT);
        },
        ::testing::ExitedWithCode(255), "");
}

// Signalled by the call table's read as it goes into the system's read.
HANDLE readBegins = nullptr;

// A read that waits on a pipe is ended by the break, as the system's Ctrl-C notification. The
// break comes once the read has begun (the host's handler tries again until a read that had not
// yet started to wait is cancelled).
TEST(Breaks, ABreakEndsAWaitingRead)
{
    HANDLE reading = nullptr, writing = nullptr;
    ASSERT_TRUE(::CreatePipe(&reading, &writing, nullptr, 0));
    readBegins = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(readBegins, nullptr);
    platform::windowsHost::systemCalls.readFile = [](HANDLE handle, LPVOID buffer, DWORD size, LPDWORD read,
                                                     LPOVERLAPPED overlapped) -> BOOL {
        ::SetEvent(readBegins);
        return ::ReadFile(handle, buffer, size, read, overlapped);
    };
    flag = 0;
    controlCRaised = false;
    platform::takeOverNotifications(onControlC);
    platform::takeOverBreak(flag);
    std::thread breaker([] {
        ::WaitForSingleObject(readBegins, INFINITE);
        platform::windowsHost::handleControlEvent(CTRL_C_EVENT);
    });
    char buffer[16];
    std::uint16_t got = 99;
    EXPECT_EQ(platform::readHandle(platform::windowsHost::toHandle(reading), buffer, sizeof buffer, got), 0);
    breaker.join();
    EXPECT_EQ(got, 0);
    EXPECT_TRUE(controlCRaised);
    platform::windowsHost::systemCalls = platform::windowsHost::hostSystemCalls();
    platform::giveBackBreak();
    platform::giveBackNotifications();
    ::CloseHandle(readBegins);
    ::CloseHandle(reading);
    ::CloseHandle(writing);
}

// Without a break, a pipe gives what was written, and its closed end is the end of the input.
TEST(Breaks, APipeReadsToItsEnd)
{
    HANDLE reading = nullptr, writing = nullptr;
    ASSERT_TRUE(::CreatePipe(&reading, &writing, nullptr, 0));
    DWORD put = 0;
    ::WriteFile(writing, "abc", 3, &put, nullptr);
    ::CloseHandle(writing);
    char buffer[16];
    std::uint16_t got = 0;
    EXPECT_EQ(platform::readHandle(platform::windowsHost::toHandle(reading), buffer, sizeof buffer, got), 0);
    EXPECT_EQ(std::string(buffer, got), "abc");
    EXPECT_EQ(platform::readHandle(platform::windowsHost::toHandle(reading), buffer, sizeof buffer, got), 0);
    EXPECT_EQ(got, 0);
    ::CloseHandle(reading);
}

}  // namespace
