// The terminal stays the user's, on a pseudo-terminal that the test drives: keys typed before,
// during and just after a run reach the next reader whole and in order, the settings never
// change, "^C" shows once however the break came, a break ends a wait even when it came just
// before the wait began, and signals during a merge into a file.
#include "support/processes.h"
#include "support/pty.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

const std::string probe = shellQuoted(PROBE_PATH);
const std::string linemerge = shellQuoted(LINEMERGE_PATH);

bool sameSettings(const struct termios& left, const struct termios& right)
{
    return left.c_iflag == right.c_iflag && left.c_oflag == right.c_oflag && left.c_cflag == right.c_cflag &&
           left.c_lflag == right.c_lflag && std::memcmp(left.c_cc, right.c_cc, sizeof left.c_cc) == 0;
}

// Waits until the process's proc file holds a value that passes the test.
template <typename Test>
bool waitForProc(pid_t pid, const std::string& file, Test test)
{
    for (int tries = 0; tries < 2000; ++tries) {
        if (test(readFile("/proc/" + std::to_string(pid) + "/" + file))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

bool inOpen(const std::string& syscall)
{
    return syscall.rfind(std::to_string(SYS_openat) + " ", 0) == 0
#ifdef SYS_open
           || syscall.rfind(std::to_string(SYS_open) + " ", 0) == 0
#endif
        ;
}

// The probe's wait for a break sleeps; nothing else it does before the wait does.
bool inSleep(const std::string& syscall)
{
    return syscall.rfind(std::to_string(SYS_clock_nanosleep) + " ", 0) == 0 ||
           syscall.rfind(std::to_string(SYS_nanosleep) + " ", 0) == 0;
}

std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++found;
    return found;
}

TEST(TerminalStaysTheUsers, KeysTypedAroundARunReachTheNextReaderInOrder)
{
    Scratch scratch;
    ASSERT_EQ(::mkfifo(scratch.path("go").c_str(), 0600), 0);
    Pty pty;
    struct termios before = pty.settings();
    pty.type("before ");
    pty.start("exec " + probe + " say=started read=go say=done", scratch.root);
    pty.type("just-after ");
    ASSERT_TRUE(pty.waitForOutput("started"));
    pty.type("during ");
    EXPECT_TRUE(sameSettings(before, pty.settings())) << "the settings while the program runs";
    writeFile(scratch.path("go"), "line\r\n");
    EXPECT_EQ(pty.waitForExit(), 0);
    ASSERT_TRUE(pty.waitForOutput("done"));
    pty.type("after");
    EXPECT_TRUE(sameSettings(before, pty.settings()));
    EXPECT_EQ(pty.leftInput(), "before just-after during after");
    EXPECT_EQ(pty.output.find("\033[6n"), std::string::npos) << "the terminal is never asked anything";
}

TEST(TerminalStaysTheUsers, ABreakShowsCaretCOnce)
{
    struct Case {
        const char* what;
        const char* settings;  // given to stty before the run
        bool fromTheKeyboard;  // else kill -INT
    } cases[] = {
        {"the key, control keys echoed", "echoctl", true},
        {"the key, control keys not echoed", "-echoctl", true},
        {"the key, no echo at all", "-echo", true},
        {"kill -INT", "echoctl", false},
    };
    for (const Case& c : cases) {
        Pty pty;
        pty.start(std::string("stty ") + c.settings + " && exec " + probe + " spin");
        ASSERT_TRUE(pty.waitForOutput("tick 5")) << c.what;
        struct termios before = pty.settings();
        if (c.fromTheKeyboard)
            pty.type(std::string(1, char(before.c_cc[VINTR])));
        else
            ::kill(pty.child, SIGINT);
        EXPECT_EQ(pty.waitForExit(), 255) << c.what;
        pty.takeAllOutput();
        EXPECT_EQ(count(pty.output, "^C"), 1u) << c.what;
        EXPECT_TRUE(sameSettings(before, pty.settings())) << c.what;
    }
}

// Waits until the signal is no longer pending for the process: it has taken it.
bool signalTaken(pid_t pid, int signalNumber)
{
    return waitForProc(pid, "status", [signalNumber](const std::string& status) {
        std::size_t at = status.find("SigPnd:");
        std::size_t shared = status.find("ShdPnd:");
        if (at == std::string::npos || shared == std::string::npos) return true;
        unsigned long long bit = 1ull << (signalNumber - 1);
        return (std::stoull(status.substr(at + 7), nullptr, 16) & bit) == 0 &&
               (std::stoull(status.substr(shared + 7), nullptr, 16) & bit) == 0;
    });
}

bool mergeRuns(pid_t pid)
{
    return waitForProc(pid, "io", [](const std::string& io) { return io.size() > 7 && std::stoll(io.substr(7)) > 1000000; });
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
        ASSERT_TRUE(mergeRuns(pty.child));
        for (int signalNumber : c.signals) {
            ::kill(pty.child, signalNumber);
            // The next signal only once the process has taken this one.
            signalTaken(pty.child, signalNumber);
        }
        EXPECT_EQ(pty.waitForExit(), c.status) << c.signals.size() << " signals, first " << c.signals[0];
        EXPECT_TRUE(sameSettings(before, pty.settings()));
        if (c.status == 255) {
            pty.takeAllOutput();
            EXPECT_EQ(count(pty.output, "^C"), 1u) << "^C is shown once";
        }
        EXPECT_EQ(readFile(scratch.path("out.txt")), "");
    }
}

// The key typed twice while a merge runs into a file, the terminal echoing control keys: the
// first break waits for a Console write that never comes, the second ends the run at once, and
// each "^C" on the screen is the terminal's own echo of its key.
TEST(TerminalSignals, TwoBreaksTypedShowTheTerminalsCaretCOnceEach)
{
    Scratch scratch;
    Pty pty;
    pty.start("stty echoctl && exec " + linemerge + " out.txt /dev/zero @n", scratch.root);
    ASSERT_TRUE(mergeRuns(pty.child));
    std::string interrupt(1, char(pty.settings().c_cc[VINTR]));
    pty.type(interrupt);
    ASSERT_TRUE(pty.waitForOutput("^C"));
    ASSERT_TRUE(signalTaken(pty.child, SIGINT));
    pty.type(interrupt);
    EXPECT_EQ(pty.waitForExit(), 255);
    pty.takeAllOutput();
    EXPECT_EQ(count(pty.output, "^C"), 2u) << pty.output;
}

TEST(TerminalSignals, ABreakEndsAWaitWhetherItCameDuringOrJustBefore)
{
    Scratch scratch;
    struct Case {
        const char* what;
        std::string steps;
        bool breakBeforeTheWait;
    } cases[] = {
        {"a read waiting for a FIFO's writer", "read=fifo say=never", false},
        {"a create waiting for a FIFO's reader", "file=fifo say=never", false},
        {"a read begun with a break pending", "say=ready waitbreak read=fifo say=never", true},
        {"a create begun with a break pending", "say=ready waitbreak file=fifo say=never", true},
    };
    for (const Case& c : cases) {
        ::unlink(scratch.path("fifo").c_str());
        ASSERT_EQ(::mkfifo(scratch.path("fifo").c_str(), 0600), 0);
        Pty pty;
        pty.start("exec " + probe + " " + c.steps, scratch.root);
        // A break that came while "ready" was still being written would be taken at that
        // Console write: it is sent once the probe waits for it.
        if (c.breakBeforeTheWait)
            ASSERT_TRUE(pty.waitForOutput("ready") && waitForProc(pty.child, "syscall", inSleep)) << c.what;
        else
            ASSERT_TRUE(waitForProc(pty.child, "syscall", inOpen)) << c.what;
        ::kill(pty.child, SIGINT);
        EXPECT_EQ(pty.waitForExit(), 255) << c.what;
        pty.takeAllOutput();
        EXPECT_EQ(pty.output.find("never"), std::string::npos) << c.what;
        EXPECT_EQ(pty.output.find("^C"), std::string::npos) << c.what << ": the Console writes nothing";
    }
}

}  // namespace
