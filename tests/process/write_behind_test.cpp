// dirtree's listing written behind the walk, as a user and a reader of the file see it: whatever
// the file holds at any moment is a prefix of what the walk alone writes, and once a write is
// done it ends at a line; each way out leaves the file and the status the walk alone leaves; a
// full disk and a closed pipe end the run as they do without the writer.
#include "support/processes.h"
#include "support/report.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/syscall.h>

namespace {

const std::string dirtree = shellQuoted(DIRTREE_PATH);
const std::string slowDirtree = shellQuoted(SLOW_DIRTREE_PATH);

class DirtreeWriteBehind : public DriveTest {};

// 3,000 folders, the last of them in directory order holding a folder that is never read to its
// end: the walk lists everything before it, and waits there for ever.
const std::string slowTree =
    "mkdir t && (cd t && seq -f folder-%g 1 3000 | xargs mkdir) && slow=$PWD/t/$(ls -U t | tail -n 1)/slow"
    " && mkdir $slow || exit 99";

// Starts the walk ($how: the environment and the program) into out.txt, samples the file until
// it holds what the walk alone flushed before the slow folder (alone.txt), then ends the walk
// ($end) and keeps the samples that were not a prefix of it. A sample taken while a write was
// under way may end inside a line (the kernel lengthens the file a page at a time as it copies),
// as it may with any writer; the file that every write has reached ends at a line, which the
// final comparison checks.
std::string sampledWalk(const std::string& how, const std::string& end)
{
    return "{ SLOW_FOLDER=$slow exec " + how + " out.txt > /dev/null & pid=$!; }"
           "; i=0; until cmp -s out.txt alone.txt; do"
           "   cp out.txt sample.txt 2>/dev/null || continue"
           "   ; size=$(stat -c %s sample.txt)"
           "   ; if ! cmp -s -n $size sample.txt alone.txt; then cp sample.txt bad-$i.txt; fi"
           "   ; i=$((i + 1)); [ $i -lt 100000 ] || { echo 'the file never held the flushed listing' >&2; kill -KILL $pid; exit 97; }"
           "; done; " + end + "; wait $pid; status=$?"
           "; ls bad-*.txt >&2 2>/dev/null && exit 98; cmp out.txt alone.txt >&2 || exit 96; exit $status";
}

// The walk alone, into alone.txt, until it waits in the slow folder; then ended from outside.
const std::string walkAlone =
    "{ SLOW_FOLDER=$slow DIRTREE_READ_AHEAD=0 exec " + slowDirtree + " alone.txt > /dev/null & pid=$!; }"
    "; until [ -e $slow.blocked ]; do sleep 0.01; done; kill -KILL $pid; wait $pid; [ -s alone.txt ] || exit 95";

TEST_F(DirtreeWriteBehind, AReaderOfTheFileSeesOnlyPrefixesOfTheListing)
{
    // Each ends the walk while it waits in the slow folder.
    for (const Ending& c : {terminated, hungUp, twoBreaks}) {
        PrivateDrive drive("256m");
        Outcome outcome = drive.run(slowTree + " && " + walkAlone + " && " +
                                    sampledWalk(takingBreaks + slowDirtree, c.command));
        EXPECT_EQ(outcome.status, c.status) << c.what << ": " << outcome.err.substr(0, 600);
    }
}

// 30 x 30 x 25 folders with names of 30 letters: a listing of 1.8 MB, many of the writer's writes.
const std::string wideTree =
    "for a in $(seq -f %030g 1 30); do for b in $(seq -f %030g 1 30); do mkdir -p t/$a/$b"
    " && (cd t/$a/$b && seq -f %030g 1 25 | xargs mkdir); done; done || exit 99";

// A shell test that what.txt is a prefix of whole.txt that ends at a line's end (or is empty).
const std::string endsAtALine =
    "size=$(stat -c %s what.txt); cmp -s -n $size what.txt whole.txt || { echo \"$size bytes: not a prefix\" >&2; exit 96; }"
    "; [ $size = 0 ] || [ \"$(tail -c 2 what.txt | od -An -c | tr -d ' ')\" = '\\r\\n' ] ||"
    " { echo \"$size bytes: torn\" >&2; exit 95; }";

// A signal from outside ends the run while the listing goes into a pipe that is read slowly: its
// reader gets whole lines, however many bytes it had read when the signal came. The writer's
// pieces into a pipe are whole, even as the process dies by SIGKILL.
TEST_F(DirtreeWriteBehind, ASignalFromOutsideLeavesWholeLinesInAPipe)
{
    PrivateDrive drive("512m");
    Outcome outcome = drive.run(
        wideTree + "; " + dirtree + " whole.txt > /dev/null || exit 99; failed=0"
        "; for signal in TERM HUP KILL; do for first in 1000 150000 400000 900000 1500000; do"
        "   rm -f out.fifo && mkfifo out.fifo && { " + dirtree + " out.fifo & pid=$!; }"
        "   ; exec 3< out.fifo && head -c $first <&3 > what.txt"
        "   ; kill -$signal $pid; cat <&3 >> what.txt; exec 3<&-; wait $pid"
        "   ; ( " + endsAtALine + " ) || { echo \"SIG$signal after $first bytes\" >&2; failed=1; }"
        "; done; done; exit $failed");
    EXPECT_EQ(outcome.status, 0) << outcome.err.substr(0, 1000);
}

// The same into a file, whose writes the kernel may cut between two pages when a fatal signal
// comes: the probe stops the writer's write after its first page, inside a line, and goes on only
// once the signal has been sent. SIGTERM and SIGHUP wait for the write in progress, and the file
// ends at a line.
TEST_F(DirtreeWriteBehind, ASignalFromOutsideWaitsForTheWriteInProgressToAFile)
{
    PrivateDrive drive("512m");
    Outcome outcome = drive.run(
        wideTree + "; " + dirtree + " whole.txt > /dev/null || exit 99; failed=0"
        "; for case in TERM:143 HUP:129; do signal=${case%:*}"
        "   ; rm -f w.* what.txt; { SLOW_WRITE=$PWD/w exec " + slowDirtree + " what.txt > /dev/null & pid=$!; }"
        "   ; until [ -e w.writing ]; do kill -0 $pid 2>/dev/null || exit 97; sleep 0.01; done"
        "   ; kill -$signal $pid; touch w.go; wait $pid; status=$?"
        "   ; [ $status = ${case#*:} ] || { echo \"SIG$signal: status $status\" >&2; failed=1; }"
        "   ; ( " + endsAtALine + " ) || { echo \"SIG$signal\" >&2; failed=1; }"
        "; done; exit $failed");
    EXPECT_EQ(outcome.status, 0) << outcome.err.substr(0, 1000);
}

// The writer's write is held up (the probe stops it inside a line) while the walk flushes
// on up to the slow folder, where it waits: a second break then ends the run, and the file gets
// everything flushed, the writer's backlog handed over once the write in progress is done.
TEST_F(DirtreeWriteBehind, ASecondBreakHandsTheWritersBacklogToAFile)
{
    PrivateDrive drive("256m");
    std::string sleeps = std::to_string(SYS_futex) + "|" + std::to_string(SYS_ppoll);
#ifdef SYS_pause
    sleeps += "|" + std::to_string(SYS_pause);
#endif
    // 1,000 lines of 190 bytes, written in a few milliseconds: the writer's writes are pages long.
    Outcome outcome = drive.run(
        "mkdir t && (cd t && seq -f folder-%0180g 1 1000 | xargs mkdir) && slow=$PWD/t/$(ls -U t | tail -n 1)/slow"
        " && mkdir $slow || exit 99; " + walkAlone +
        "; { SLOW_FOLDER=$slow SLOW_WRITE=$PWD/w exec " + takingBreaks + slowDirtree + " out.txt > /dev/null & pid=$!; }"
        "; until [ -e w.writing ] && [ -e $slow.blocked ] && grep -qE '^(" + sleeps + ") ' /proc/$pid/syscall; do"
        "   kill -0 $pid 2>/dev/null || exit 97; cmp -s out.txt alone.txt && exit 93; sleep 0.01; done"
        "; kill -INT $pid && " + firstBreakTaken + " && kill -INT $pid; touch w.go; wait $pid; status=$?"
        "; cmp out.txt alone.txt >&2 || exit 96; exit $status");
    EXPECT_EQ(outcome.status, 255) << outcome.err.substr(0, 600);
}

// The ways out that the program takes itself, on a tree whose listing is many writes long: the
// file, standard output and the status are those of the walk alone.
TEST_F(DirtreeWriteBehind, EveryWayOutLeavesWhatTheWalkAloneLeaves)
{
    const std::string folders = "(cd t && seq -f folder-%g 1 20000 | xargs mkdir && for d in 7 700 7000; do"
                                " mkdir -p folder-$d/a/b/c; done)";
    struct Case {
        const char* what;
        std::string setup;
        std::string launcher;  // sets a limit
        std::string output;    // where the listing goes
        int status;
    } cases[] = {
        {"the normal end", "", "", "out.txt", 0},
        {"a full disk", "mkdir small && mount -t tmpfs -o size=64k tmpfs small", "", "small/out.txt", 101},
        {"a file size limit", "", "ulimit -f 100; ", "out.txt", 101},
    };
    for (const Case& c : cases) {
        PrivateDrive drive("512m");
        auto runOnce = [&](const std::string& environment, const std::string& name) {
            return "(" + c.launcher + "exec env " + environment + " " + dirtree + " " + c.output + " > " + name +
                   ".stdout); echo $? > " + name + ".status; cp " + c.output + " " + name + ".txt 2>/dev/null";
        };
        Outcome outcome = drive.run("mkdir t && " + (c.setup.empty() ? ":" : c.setup) + " && " + folders + " || exit 99; " +
                                    runOnce("DIRTREE_READ_AHEAD=0", "alone") + "; rm -f small/out.txt out.txt; " +
                                    runOnce("", "behind") + "; for f in alone.* behind.*; do cp $f \"$RESULTS/\"; done");
        ASSERT_EQ(outcome.status, 0) << c.what << ": " << outcome.err.substr(0, 600);
        EXPECT_EQ(drive.result("alone.status"), std::to_string(c.status) + "\n") << c.what;
        EXPECT_EQ(drive.result("behind.status"), drive.result("alone.status")) << c.what;
        for (const char* kept : {"stdout", "txt"}) {
            std::string alone = drive.result(std::string("alone.") + kept), behind = drive.result(std::string("behind.") + kept);
            EXPECT_TRUE(behind == alone) << c.what << ", " << kept << ": " << behind.size() << " bytes against " << alone.size();
        }
        EXPECT_GT(drive.result("alone.txt").size(), 40000u) << c.what;
    }
}

// A file size limit that only the listing's last line crosses: the walk alone learns of it at
// the check after that line's flush, the walk written behind at a later check or on the way
// out, which reports it at the last check made. The status, the file and the report are those of
// the walk alone, but for the place the report names.
TEST_F(DirtreeWriteBehind, AFailureOfTheLastLineEndsTheRunAsTheWalkAlone)
{
    PrivateDrive drive("512m");
    auto runOnce = [&](const std::string& environment, const std::string& name) {
        return "(exec prlimit --fsize=$limit env " + environment + " " + dirtree + " out.txt > " + name +
               ".stdout); echo $? > " + name + ".status; cp out.txt " + name + ".txt";
    };
    Outcome outcome = drive.run("mkdir t && (cd t && seq -f folder-%g 1 20000 | xargs mkdir) || exit 99; " + dirtree +
                                " out.txt > /dev/null && limit=$(($(stat -c %s out.txt) - 3)) && rm out.txt && " +
                                runOnce("DIRTREE_READ_AHEAD=0", "alone") + " && rm out.txt && " + runOnce("", "behind") +
                                " && for f in alone.* behind.*; do cp $f \"$RESULTS/\"; done");
    ASSERT_EQ(outcome.status, 0) << outcome.err.substr(0, 600);
    for (const char* run : {"alone", "behind"}) {
        std::string name = run;
        EXPECT_EQ(drive.result(name + ".status"), "101\n") << run;
        EXPECT_EQ(reportedNumber(drive.result(name + ".stdout")), "101") << run;
    }
    std::string alone = drive.result("alone.txt"), behind = drive.result("behind.txt");
    EXPECT_GT(alone.size(), 300000u);
    EXPECT_TRUE(behind == alone) << behind.size() << " bytes against " << alone.size();
}

// A run-time error in the middle of the walk, the listing on standard output (a pipe): every
// line handed over before it, whole and in order, and then the report.
TEST_F(DirtreeWriteBehind, ARunTimeErrorsReportComesAfterTheText)
{
    std::string chain = "t/chain";
    for (int level = 0; level < 120; ++level) chain += "/d";
    PrivateDrive drive("512m");
    // Made first, the chain comes last in the root's order, after many flushes.
    Outcome outcome = drive.run("mkdir -p " + chain + " && (cd t && seq -f folder-%g 1 20000 | xargs mkdir) || exit 99; " +
                                dirtree + " whole.txt > /dev/null && cp whole.txt \"$RESULTS/\""
                                " && { (ulimit -s 160; exec " + dirtree + " /dev/stdout); echo $? > \"$RESULTS/status\"; } | cat");
    ASSERT_EQ(drive.result("status"), "202\n") << outcome.err.substr(0, 600);
    std::string whole = drive.result("whole.txt"), out = outcome.out;
    std::size_t reportAt = out.rfind("Runtime error 202 at ");
    ASSERT_NE(reportAt, std::string::npos);
    EXPECT_EQ(out.find("\r\n", reportAt), out.size() - 2) << "the report is the last line";
    std::string listed = out.substr(0, reportAt);
    EXPECT_GT(listed.size(), 300000u);
    EXPECT_EQ(whole.compare(0, listed.size(), listed), 0) << "the listing's start, whole lines in order";
    EXPECT_EQ(listed.substr(listed.size() - 2), "\r\n");
}

// The same with standard output a file that the listing is also written to, by a name of its
// own (/dev/stdout opens the file afresh, at its start): the report comes after the listing's
// text, never over it; and the text holds the lines handed over on the way out: the chain's, which
// no flush came after (the level at which the stack runs short moves a little from run to run).
TEST_F(DirtreeWriteBehind, ARunTimeErrorsReportInTheListingsFileComesAfterIt)
{
    std::string chain = "t/chain";
    for (int level = 0; level < 120; ++level) chain += "/d";
    PrivateDrive drive("512m");
    for (const char* environment : {"DIRTREE_READ_AHEAD=0", "DIRTREE_READ_AHEAD=1"}) {
        Outcome outcome = drive.run("rm -rf t; mkdir -p " + chain + " && (cd t && seq -f folder-%g 1 2000 | xargs mkdir) || exit 99; " +
                                    dirtree + " whole.txt > /dev/null && cp whole.txt \"$RESULTS/\""
                                    " && (ulimit -s 160; exec env " + environment + " " + dirtree + " /dev/stdout > list.txt)"
                                    "; echo $? > \"$RESULTS/status\"; cp list.txt \"$RESULTS/\"");
        ASSERT_EQ(drive.result("status"), "202\n") << environment << ": " << outcome.err.substr(0, 600);
        std::string whole = drive.result("whole.txt"), list = drive.result("list.txt");
        std::size_t reportAt = list.rfind("Runtime error 202 at ");
        ASSERT_NE(reportAt, std::string::npos) << environment;
        EXPECT_EQ(list.find("\r\n", reportAt), list.size() - 2) << environment << ": the report is the last line";
        std::string listed = list.substr(0, reportAt);
        EXPECT_GT(listed.size(), 30000u) << environment;
        EXPECT_EQ(whole.compare(0, listed.size(), listed), 0) << environment << ": the listing's start, whole lines in order";
        std::size_t lastLine = listed.rfind("\r\n", listed.size() - 3);
        std::string last = listed.substr(lastLine == std::string::npos ? 0 : lastLine + 2);
        std::string deepChain = "C:\\t\\chain\\";
        // The stack runs short some 58 levels down, fewer under a sanitizer's larger frames.
        for (int level = 0; level < (SANITIZED ? 5 : 40); ++level) deepChain += "d\\";
        EXPECT_EQ(last.compare(0, deepChain.size(), deepChain), 0) << environment << ": the listing ends with " << last.substr(0, 80);
    }
}

// The walk waits for a helper that reads a folder which never finishes, while the writer finds
// the listing's start failing: a pipe whose reader goes away, a disk that fills. The walk alone
// would have met the failure at its next flush: so does the walk written behind, which stops
// waiting for the helper.
TEST_F(DirtreeWriteBehind, AFailedWriteEndsAWalkThatWaitsForAHelper)
{
    // 3,000 lines of 48 bytes: more than the pipe or the small disk holds, less than the writer's
    // room, so that the walk goes on to the slow folder while the writer meets the failure.
    const std::string tree =
        "mkdir t && (cd t && seq -f folder-with-a-long-name-to-fill-the-pipe-%g 1 3000 | xargs mkdir)"
        " && slow=$PWD/t/$(ls -U t | tail -n 1)/slow && mkdir $slow || exit 99; ";
    const std::string walkSleeps = "until [ -e $slow.blocked ] && grep -q '^" + std::to_string(SYS_futex) +
                                   " ' /proc/$pid/syscall; do kill -0 $pid 2>/dev/null || exit 97; sleep 0.01; done";
    struct Case {
        const char* what;
        std::string run;  // starts the walk with its pid in $pid, and makes its output fail
        int status;
    } cases[] = {
        // The walk's own thread sleeps (for the slow folder's listing) once a helper reads it.
        {"the reader going away",
         "mkfifo out.fifo && { SLOW_FOLDER=$slow exec " + slowDirtree + " out.fifo & pid=$!; }"
         " && exec 3< out.fifo && head -c 100 <&3 > /dev/null && " + walkSleeps + "; exec 3<&-",
         160},
        {"a full disk",
         "mkdir small && mount -t tmpfs -o size=64k tmpfs small && { SLOW_FOLDER=$slow exec " + slowDirtree +
             " small/out.txt & pid=$!; }",
         101},
    };
    for (const Case& c : cases) {
        PrivateDrive drive("256m");
        Outcome outcome = drive.run(
            tree + c.run +
            "; timeout 20 sh -c \"while kill -0 $pid 2>/dev/null; do sleep 0.01; done\" || { kill -KILL $pid; exit 124; }"
            "; wait $pid > /dev/null");
        EXPECT_EQ(outcome.status, c.status) << c.what << ": " << outcome.err.substr(0, 600);
    }
}

// A reader that is gone, and one that stops reading: 160, and the second break still ends it.
TEST_F(DirtreeWriteBehind, APipeWhoseReaderLeavesOrStops)
{
    PrivateDrive drive("256m");
    const std::string tree = "mkdir t && (cd t && seq -f folder-%g 1 20000 | xargs mkdir) || exit 99";
    Outcome gone = drive.run(tree + " && mkfifo out.fifo && { " + dirtree + " out.fifo > /dev/null & pid=$!; }"
                             " && head -c 1000 out.fifo > /dev/null; wait $pid");
    EXPECT_EQ(gone.status, 160) << gone.err.substr(0, 600);
    Outcome stopped = drive.run(
        tree + " && mkfifo stalled.fifo && { " + takingBreaks + dirtree + " stalled.fifo > /dev/null & pid=$!; }"
        " && exec 3< stalled.fifo && head -c 1000 <&3 > /dev/null"
        " && until cat /proc/$pid/task/*/syscall 2>/dev/null | grep -q '^" + std::to_string(SYS_write) + " '; do"
        "   kill -0 $pid 2>/dev/null || { echo 'it ended before it waited to write' >&2; exit 97; }; sleep 0.01; done"
        " && kill -INT $pid && " + firstBreakTaken + " && kill -INT $pid; wait $pid");
    EXPECT_EQ(stopped.status, 255) << stopped.err.substr(0, 600);
}

}  // namespace
