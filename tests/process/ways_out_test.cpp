// Every way out ends at once: a second break ends the process with 255 whatever its standard
// error and its terminal do, even where neither takes a byte more; and a break that was not the
// program's (SIGINT ignored when it started, as in a background job) ends nothing.
#include "support/processes.h"
#include "support/pty.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const std::string linemerge = shellQuoted(LINEMERGE_PATH);
const std::string dirtree = shellQuoted(DIRTREE_PATH);
const std::string slowDirtree = shellQuoted(SLOW_DIRTREE_PATH);

// A shell test that holds until the process $pid waits in a write, or in a poll for room.
std::string untilItWaitsToWrite()
{
    std::string calls = std::to_string(SYS_write) + "|" + std::to_string(SYS_ppoll);
#ifdef SYS_poll
    calls += "|" + std::to_string(SYS_poll);
#endif
    // Any of its threads: the listing may be written by a writer behind the walk.
    return "until cat /proc/$pid/task/*/syscall 2>/dev/null | grep -qE '^(" + calls + ") '; do"
           " grep -qE '^State:[[:space:]]*[RSD]' /proc/$pid/status 2>/dev/null ||"
           " { echo 'it ended before it waited to write' >&2; exit 97; }; sleep 0.01; done";
}

// The calls a process waits in for a source: a poll that also watches for breaks, or the read.
const std::vector<long> waitsForASource = {
    SYS_read, SYS_ppoll,
#ifdef SYS_poll
    SYS_poll,
#endif
};

// Until the process has ended. One that waits for room for ever never does: the guard, far
// longer than any loaded machine takes, only keeps such a failure from holding the suite.
const std::string untilItEnds = "timeout 60 sh -c \"while kill -0 $pid 2>/dev/null; do sleep 0.01; done\"";

TEST(WaysOut, ASecondBreakEndsTheProcessWhenStandardErrorTakesNothing)
{
    if (!privateDriveRefusal().empty()) GTEST_SKIP() << privateDriveRefusal();
    struct Program {
        const char* name;
        std::string setup;
        std::string command;  // writing far more than a pipe holds to /dev/stdout
    } programs[] = {
        {"linemerge", "seq 1 200000 | sed 's/$/\\r/' > big.txt", linemerge + " /dev/stdout big.txt @n"},
        {"dirtree", "mkdir t && (cd t && seq 1 20000 | xargs mkdir)", dirtree + " /dev/stdout"},
    };
    for (const Program& program : programs) {
        for (bool nonBlocking : {false, true}) {
            std::string what = std::string(program.name) + (nonBlocking ? ", non-blocking" : ", blocking");
            // Standard output and standard error are one pipe that nobody reads: the program
            // fills it, waits for room, and the second break's "^C" finds none either.
            int ends[2];
            ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
            if (nonBlocking) ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
            PrivateDrive drive("256m");
            RunOptions options;
            options.descriptors = {{9, ends[1]}};
            Outcome outcome = drive.run(
                program.setup + " || exit 99; { " + takingBreaks + program.command + " >&9 2>&9 & pid=$!; } && exec 9>&-"
                " && " + untilItWaitsToWrite() + " && kill -INT $pid && " + firstBreakTaken + " && kill -INT $pid"
                " && " + untilItEnds + " || { kill -KILL $pid; exit 124; }; wait $pid",
                options);
            ::close(ends[0]);
            ::close(ends[1]);
            EXPECT_EQ(outcome.status, 255) << what << ": " << outcome.err.substr(0, 300);
        }
    }
}

// Whether the process waits in one of the calls, as /proc shows it; tried for a while, as a
// process that never gets there must not hold the test.
bool inCall(pid_t pid, const std::vector<long>& calls)
{
    std::string call = readFile("/proc/" + std::to_string(pid) + "/syscall");
    for (long number : calls)
        if (call.rfind(std::to_string(number) + " ", 0) == 0) return true;
    return false;
}

bool waitsIn(pid_t pid, const std::vector<long>& calls)
{
    for (int tries = 0; tries < 2000; ++tries) {
        if (inCall(pid, calls)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

bool breakPending(pid_t pid)
{
    std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
    return status.find("SigPnd:\t0000000000000000") == std::string::npos ||
           status.find("ShdPnd:\t0000000000000000") == std::string::npos;
}

TEST(WaysOut, ASecondBreakEndsTheProcessWhenTheTerminalDoesNotDrain)
{
    Scratch scratch;
    std::string big;
    for (int line = 0; line < 20000; ++line) big += std::string(70, 'x') + "\r\n";
    writeFile(scratch.path("big.txt"), big);
    ASSERT_EQ(::mkfifo(scratch.path("out.fifo").c_str(), 0600), 0);
    // Held open so that the program's open does not wait, and never read: its writes wait.
    int output = ::open(scratch.path("out.fifo").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(output, 0);
    struct Case {
        const char* what;
        std::string command;
        std::vector<long> waitsAt;  // where the program waits when the breaks come
        bool fillTheTerminal;  // the test fills the terminal's output first
    } cases[] = {
        // The Console's own text fills the terminal, whose other side never reads it.
        {"the Console's text", "exec " + linemerge + " - big.txt @n big.txt @n", {SYS_write}, false},
        // Waiting to write to a pipe, which a break does not end: only the second break's "^C"
        // meets the full terminal.
        {"the second break's own text", "exec " + linemerge + " out.fifo big.txt @n", {SYS_write}, true},
    };
    for (const Case& c : cases) {
        Pty pty;
        if (c.fillTheTerminal) {
            // The test's side of the terminal is a description of its own: non-blocking there
            // changes nothing for the program.
            ::fcntl(pty.slave, F_SETFL, O_NONBLOCK);
            std::string lines(4096, 'y');
            while (::write(pty.slave, lines.data(), lines.size()) > 0) {
            }
            ASSERT_EQ(errno, EAGAIN) << c.what;
        }
        pty.start(c.command, scratch.root);
        ASSERT_TRUE(waitsIn(pty.child, c.waitsAt)) << c.what;
        ::kill(pty.child, SIGINT);
        // Taken by the handler, which returns to the wait; or the Console acts on it at once,
        // which ends the program as a second break would.
        for (int tries = 0; tries < 2000 && breakPending(pty.child); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        int endedAtTheFirst = -1;
        for (int tries = 0; tries < 2000; ++tries) {
            endedAtTheFirst = pty.waitForExit(0, Pty::leavingOutput);
            if (endedAtTheFirst >= 0 || inCall(pty.child, c.waitsAt)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (endedAtTheFirst >= 0) {
            EXPECT_EQ(endedAtTheFirst, 255) << c.what << ", ended by the first break";
            continue;
        }
        ASSERT_TRUE(inCall(pty.child, c.waitsAt)) << c.what;
        ::kill(pty.child, SIGINT);
        EXPECT_EQ(pty.waitForExit(Pty::hangGuard, Pty::leavingOutput), 255) << c.what;
    }
    ::close(output);
}

// The listing's file is on a file system frozen mid-run: the writer behind the walk waits in its
// write until the thaw, and the second break waits for that write before it hands the rest over.
// The wait sleeps: over half a second of it, the process's processor time hardly moves.
TEST(WaysOut, TheSecondBreakWaitsIdleForAWriteToAFrozenDisk)
{
    if (::geteuid() != 0) GTEST_SKIP() << "a loop device and fsfreeze need root";
    if (run({"unshare", "-m", "true"}).status != 0) GTEST_SKIP() << "no mount namespace can be made here";
    if (run({"sh", "-c", "command -v mkfs.ext4 && command -v fsfreeze"}).status != 0)
        GTEST_SKIP() << "mkfs.ext4 or fsfreeze is missing";
    Scratch scratch;
    const std::string ticks = "$(awk '{print $14 + $15}' /proc/$pid/task/$pid/stat)";
    // The probe holds the writer's first write inside a line (w.writing) until
    // w.go appears: the file system is frozen meanwhile, and the rest of that write then waits
    // in the kernel until the thaw, whatever the machine's pace.
    std::string script =
        "cd " + shellQuoted(scratch.root) + " && mount -t tmpfs -o size=256m tmpfs . && cd " + shellQuoted(scratch.root) +
        " && truncate -s 64M disk.img && mkfs.ext4 -q -F disk.img && mkdir frozen && mount -o loop disk.img frozen"
        " && (mkdir t && cd t && seq -f folder-%0150g 1 20000 | xargs mkdir) || exit 99"
        "; trap 'fsfreeze -u frozen 2>/dev/null; umount frozen 2>/dev/null' EXIT"
        "; { SLOW_WRITE=$PWD/w " + takingBreaks + slowDirtree + " frozen/out.txt > /dev/null & pid=$!; }"
        "; until [ -e w.writing ]; do kill -0 $pid 2>/dev/null || exit 97; sleep 0.01; done"
        "; fsfreeze -f frozen && touch w.go"
        "; writer=; until [ -n \"$writer\" ] && grep -q '^" + std::to_string(SYS_write) + " ' /proc/$pid/task/$writer/syscall; do"
        "   kill -0 $pid 2>/dev/null || exit 96"
        "   ; for task in /proc/$pid/task/*; do [ \"$(cat $task/comm 2>/dev/null)\" = writer ] && writer=${task##*/}; done"
        "   ; sleep 0.01; done"
        "; kill -INT $pid && " + firstBreakTaken + " && kill -INT $pid"
        // The handler runs on the walk's thread: it has left its wait for the writer once that
        // thread is no longer in the wait's call.
        "; until ! grep -q '^" + std::to_string(SYS_futex) + " ' /proc/$pid/task/$pid/syscall; do sleep 0.01; done"
        "; before=" + ticks + "; sleep 0.5; after=" + ticks +
        "; fsfreeze -u frozen; wait $pid; status=$?; echo $((after - before)); exit $status";
    Outcome outcome = run({"unshare", "-m", "sh", "-c", script});
    ASSERT_EQ(outcome.status, 255) << outcome.err.substr(0, 600);
    long clockTicks = ::sysconf(_SC_CLK_TCK);
    EXPECT_LE(std::stol("0" + outcome.out) * 10, clockTicks) << outcome.out << " ticks of " << clockTicks << " a second";
}

// A shell without job control starts a background job with SIGINT ignored (so does trap '' INT),
// so that a Ctrl-C typed for the foreground does not reach it: the programs leave it ignored.
TEST(WaysOut, ABreakIgnoredAtTheStartStaysIgnored)
{
    if (!privateDriveRefusal().empty()) GTEST_SKIP() << privateDriveRefusal();
    struct Case {
        const char* what;
        std::string setup;
        std::string command;  // writing to out.fifo
        std::string expected;  // a shell test of what the reader of out.fifo got, in got.txt
    } cases[] = {
        {"dirtree", "mkdir t && (cd t && seq -f directory-number-%g 1 20000 | xargs mkdir)", dirtree + " out.fifo",
         "[ $(grep -c . got.txt) = 20002 ]"},
        {"linemerge", "seq 1 100000 | sed 's/$/\\r/' > big.txt", linemerge + " out.fifo big.txt @n", "[ $(grep -c . got.txt) = 100000 ]"},
    };
    for (const Case& c : cases) {
        PrivateDrive drive("256m");
        // Two breaks while the program waits for its reader: neither ends it, and it completes.
        Outcome outcome = drive.run(
            c.setup + " && mkfifo out.fifo || exit 99; { " + c.command + " & pid=$!; }"
            " && exec 3< out.fifo && head -c 100 <&3 > got.txt && " + untilItWaitsToWrite() +
            " && kill -INT $pid && kill -INT $pid && cat <&3 >> got.txt; wait $pid; status=$?; " + c.expected +
            " || { echo \"$(wc -l < got.txt) lines\" >&2; exit 98; }; exit $status");
        EXPECT_EQ(outcome.status, 0) << c.what << ": " << outcome.err.substr(0, 300);
    }
}

TEST(WaysOut, CtrlCTypedForTheForegroundLeavesABackgroundJobRunning)
{
    Scratch scratch;
    ASSERT_EQ(::mkfifo(scratch.path("source.fifo").c_str(), 0600), 0);
    // Held open for writing, so that the program's open does not wait and its read does.
    int source = ::open(scratch.path("source.fifo").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(source, 0);
    Pty pty;
    pty.start("trap '' INT; exec " + linemerge + " out.txt source.fifo @n", scratch.root);
    ASSERT_TRUE(waitsIn(pty.child, waitsForASource));
    // The terminal echoes each key as it sends the signal.
    pty.type("\x03");
    ASSERT_TRUE(pty.waitForOutput("^C"));
    pty.type("\x03");
    ASSERT_TRUE(pty.waitForOutput("^C^C"));
    ASSERT_EQ(::write(source, "line\r\n", 6), 6);
    ::close(source);
    EXPECT_EQ(pty.waitForExit(), 0);
    EXPECT_EQ(readFile(scratch.path("out.txt")), "line\r\n");
}

}  // namespace
