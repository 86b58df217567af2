// The terminal at start and at every way out, on a pseudo-terminal that the test drives: a
// cursor query that is answered late or never, keys typed ahead, signals during the query and
// during a merge, a break while an open waits, and a second break that stops a run at once.
#include "support/processes.h"
#include "support/pty.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

const std::string probe = shellQuoted(PROBE_PATH);
const std::string linemerge = shellQuoted(LINEMERGE_PATH);
const std::string query = "\033[6n";

bool sameSettings(const struct termios& left, const struct termios& right)
{
    return left.c_iflag == right.c_iflag && left.c_oflag == right.c_oflag && left.c_cflag == right.c_cflag &&
           left.c_lflag == right.c_lflag && std::memcmp(left.c_cc, right.c_cc, sizeof left.c_cc) == 0;
}

// Waits until the process's proc file holds a value that passes the test.
template <typename Test>
bool waitForProc(pid_t pid, const std::string& file, Test test)
{
    for (int tries = 0; tries < 1000; ++tries) {
        if (test(readFile("/proc/" + std::to_string(pid) + "/" + file))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

bool inOpen(const std::string& syscall) { return syscall.rfind("257 ", 0) == 0 || syscall.rfind("2 ", 0) == 0; }

TEST(TerminalQuery, ATerminalThatNeverAnswersCostsAShortWait)
{
    // The wait is from the question to the first text written after it, whatever the start-up
    // of the program costs on a loaded machine.
    Pty pty;
    struct termios before = pty.settings();
    pty.start("exec " + probe + " say=hello");
    ASSERT_TRUE(pty.waitForOutput(query));
    auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(pty.waitForOutput("hello"));
    auto waited = std::chrono::steady_clock::now() - asked;
    EXPECT_GT(waited, std::chrono::milliseconds(150));
    EXPECT_LT(waited, std::chrono::milliseconds(450));
    EXPECT_EQ(pty.waitForExit(), 0);
    EXPECT_TRUE(sameSettings(before, pty.settings()));
}

TEST(TerminalQuery, KeysTypedAheadAreLeftForTheNextReader)
{
    Pty pty;
    pty.type("echo typed");
    pty.start("exec " + probe + " say=hello");
    EXPECT_EQ(pty.waitForExit(), 0);
    pty.waitForOutput("hello");
    EXPECT_EQ(pty.output.find(query), std::string::npos) << "nothing is asked while input waits";
    EXPECT_EQ(pty.leftInput(), "echo typed");
}

TEST(TerminalQuery, ALateAnswerIsNotLeftForTheShell)
{
    Pty pty;
    pty.start("exec " + probe + " say=running sleep=800");
    // The probe writes only after its query has timed out: the answer is late.
    ASSERT_TRUE(pty.waitForOutput("running"));
    pty.type("\033[3;5R");
    pty.type("keys");
    EXPECT_EQ(pty.waitForExit(), 0);
    EXPECT_EQ(pty.leftInput(), "keys");
}

TEST(TerminalSignals, ASignalDuringTheQueryPutsTheSettingsBack)
{
    for (int signalNumber : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
        Pty pty;
        struct termios before = pty.settings();
        pty.start("exec " + probe + " say=hello");
        ASSERT_TRUE(pty.waitForOutput(query)) << signalNumber;
        ::kill(pty.child, signalNumber);
        int status = pty.waitForExit();
        if (signalNumber == SIGINT) {
            EXPECT_EQ(status, 255);
            pty.waitForOutput("^C");
            EXPECT_NE(pty.output.find("^C"), std::string::npos);
        } else {
            EXPECT_EQ(status, 128 + signalNumber) << "signal " << signalNumber;
        }
        EXPECT_TRUE(sameSettings(before, pty.settings())) << "signal " << signalNumber;
    }
}

TEST(TerminalSignals, SignalsDuringAMergeIntoAFile)
{
    // One endless line: the merge never writes to the Console, so one break waits for ever.
    struct Case {
        std::vector<int> signals;
        int status;
    } cases[] = {{{SIGHUP}, 128 + SIGHUP}, {{SIGQUIT}, 128 + SIGQUIT}, {{SIGTERM}, 128 + SIGTERM},
                 {{SIGINT, SIGINT}, 255}};
    for (const Case& c : cases) {
        Scratch scratch;
        Pty pty;
        struct termios before = pty.settings();
        pty.start("exec " + linemerge + " out.txt /dev/zero @n", scratch.root);
        ASSERT_TRUE(pty.waitForOutput(query));
        pty.type("\033[1;1R");
        ASSERT_TRUE(waitForProc(pty.child, "io", [](const std::string& io) {
            return io.size() > 7 && std::stoll(io.substr(7)) > 1000000;
        }));
        for (int signalNumber : c.signals) {
            ::kill(pty.child, signalNumber);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(pty.waitForExit(3000), c.status) << c.signals.size() << " signals, first " << c.signals[0];
        EXPECT_TRUE(sameSettings(before, pty.settings()));
        if (c.status == 255) {
            pty.waitForOutput("^C", 500);
            EXPECT_EQ(pty.output.find("^C"), pty.output.rfind("^C")) << "^C is shown once";
            EXPECT_NE(pty.output.find("^C"), std::string::npos);
        }
        EXPECT_EQ(readFile(scratch.path("out.txt")), "");
    }
}

TEST(TerminalSignals, ABreakWhileAnOpenWaitsEndsWith255)
{
    Scratch scratch;
    for (const char* step : {"read=fifo", "file=fifo"}) {
        ::unlink(scratch.path("fifo").c_str());
        ASSERT_EQ(::mkfifo(scratch.path("fifo").c_str(), 0600), 0);
        Pty pty;
        pty.start("exec " + probe + " " + step + " say=never", scratch.root);
        ASSERT_TRUE(waitForProc(pty.child, "syscall", inOpen)) << step;
        ::kill(pty.child, SIGINT);
        EXPECT_EQ(pty.waitForExit(3000), 255) << step;
        pty.waitForOutput("never", 100);
        EXPECT_EQ(pty.output.find("never"), std::string::npos) << step;
        EXPECT_EQ(pty.output.find("^C"), std::string::npos) << step << ": the Console writes nothing";
    }
}

}  // namespace
