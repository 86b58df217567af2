// The read-ahead takes nothing the walk needs: with few descriptors left, with most of them
// inherited, and under a memory limit, dirtree lists what its walk alone lists and ends with the
// same status; and a helper stuck in a folder that never finishes being read does not hold the
// process when the walk stops.
#include "support/processes.h"
#include "support/report.h"

#include <csignal>
#include <cstdio>
#include <sys/utsname.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const std::string dirtree = shellQuoted(DIRTREE_PATH);
const std::string slowDirtree = shellQuoted(SLOW_DIRTREE_PATH);
const std::string refusing = shellQuoted(REFUSING_PATH);

class DirtreeReadAheadLimits : public DriveTest {};

// A tree of about 2,500 directories, some wide and some deep.
const std::string tree = "for top in $(seq 1 50); do mkdir -p t$top/a/b/c; (cd t$top && seq 1 40 | xargs mkdir); done";

// The same limit, with and without the helpers, on the tree the setup makes: statuses and
// listings. The launcher sets the limit and runs the command it is followed by.
struct Both {
    int aloneStatus, helpedStatus;
    std::string aloneListing, helpedListing;
};

Both underTheLimit(const PrivateDrive& drive, const std::string& setup, const std::string& launcher)
{
    Outcome outcome = drive.run(setup + " || exit 99; (" + launcher + " env DIRTREE_READ_AHEAD=0 " + dirtree +
                                " \"$RESULTS/alone.txt\"); echo $? > \"$RESULTS/alone\"; (" + launcher + " " + dirtree +
                                " \"$RESULTS/helped.txt\"); echo $? > \"$RESULTS/helped\"");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    return {std::stoi("0" + drive.result("alone")), std::stoi("0" + drive.result("helped")), drive.result("alone.txt"),
            drive.result("helped.txt")};
}

TEST_F(DirtreeReadAheadLimits, FewDescriptorsLeft)
{
    PrivateDrive drive("256m");
    std::vector<std::string> launchers;
    for (int limit : {6, 7, 8, 9, 10, 12, 16, 24}) launchers.push_back("ulimit -n " + std::to_string(limit) + " && exec");
    // The default limit, nearly all of it taken by descriptors the program inherits.
    launchers.push_back("exec bash -c 'ulimit -n 1024 && for d in $(seq 3 1016); do eval \"exec $d</dev/null\"; done; exec \"$@\"' bash");
    for (const std::string& launcher : launchers) {
        const char* what = launcher.c_str();
        for (int round = 0; round < 3; ++round) {
            Both both = underTheLimit(drive, tree, launcher);
            EXPECT_EQ(both.helpedStatus, both.aloneStatus) << what;
            EXPECT_TRUE(both.helpedListing == both.aloneListing)
                << what << ": " << both.helpedListing.size() << " bytes with helpers, " << both.aloneListing.size()
                << " without";
        }
    }
}

// A search whose listing is given back reads on in the directory from an entry's position only
// where the drive's file system keeps positions with their entries; ramfs counts entries (one
// made in front moves every position onto another entry), as many FUSE drives do.
TEST_F(DirtreeReadAheadLimits, PositionsAreReadOnOnlyWhereTheFileSystemKeepsThem)
{
    struct utsname names {};
    ASSERT_EQ(::uname(&names), 0);
    int major = 0, minor = 0;
    std::sscanf(names.release, "%d.%d", &major, &minor);
    struct Case {
        const char* what;
        std::string into;  // a shell command that makes the current directory such a drive
        bool positions;
    } cases[] = {
        {"tmpfs", "true", major > 6 || (major == 6 && minor >= 6)},
        {"ramfs", "mkdir r && mount -t ramfs ramfs r && cd r", false},
    };
    for (const Case& c : cases) {
        PrivateDrive drive;
        Outcome outcome = drive.run(c.into + " && exec " + shellQuoted(PROBE_PATH) + " keeps");
        EXPECT_EQ(outcome.err, c.positions ? "positions\r\n" : "no positions\r\n") << c.what << ", Linux " << names.release;
    }
}

TEST_F(DirtreeReadAheadLimits, UnderAMemoryLimit)
{
    if (SANITIZED) GTEST_SKIP() << "an address-space limit does not fit a sanitized build";
    PrivateDrive drive("256m");
    // Wide enough that the waiting directories fill the heap at the lower limits.
    std::string wideTree = tree + " && mkdir wide && (cd wide && seq 1 30000 | xargs mkdir)";
    int completed = 0, failed = 0;
    // Finely where the walk begins to complete: a build a page larger or smaller moves that
    // band, below which the process cannot even start.
    for (int limit = 5000; limit <= 16000; limit += limit < 8000 ? 125 : 1000) {
        Both both = underTheLimit(drive, wideTree, "ulimit -v " + std::to_string(limit) + " && exec");
        EXPECT_EQ(both.helpedStatus, both.aloneStatus) << "ulimit -v " << limit;
        EXPECT_TRUE(both.helpedListing == both.aloneListing)
            << "ulimit -v " << limit << ": " << both.helpedListing.size() << " bytes with helpers, "
            << both.aloneListing.size() << " without";
        if (both.aloneStatus == 0) ++completed;
        if (both.aloneStatus == 203) ++failed;
    }
    EXPECT_GT(completed, 0) << "no limit was loose enough for the walk to complete";
    EXPECT_GT(failed, 0) << "no limit was tight enough to end the walk with 203";
}

// 4,000 folders of long names, the slow folder below the last of them in the walk's order.
const std::string manyBefore = "mkdir t && cd t && seq -f before-%0180g 1 4000 | xargs mkdir"
                               " && slow=$PWD/$(ls -U | tail -n 1)/slow && cd ..";

// The helpers read far ahead of a walk held up by a FIFO; one of them is stuck in the slow folder
// (its marker file says so) when the walk is ended.
TEST_F(DirtreeReadAheadLimits, AHelperStuckInASlowFolderDoesNotHoldTheProcess)
{
    PrivateDrive drive("256m");
    for (const Ending& c : {readerGone, twoBreaks, terminated}) {
        Outcome outcome = drive.run(
            // The slow folder is below the last of 4,000 folders in the walk's order: the walk
            // stops at the FIFO long before it, its lines before it (780 KB) overflowing both the
            // FIFO's room and the writer's, while they are few enough for the helpers to reach it.
            manyBefore +
            " && mkdir $slow && mkfifo out.fifo"
            " && { SLOW_FOLDER=$slow exec " + takingBreaks + slowDirtree + " out.fifo & pid=$!; }"
            " && exec 3< out.fifo && head -c 100 <&3 > /dev/null"
            " && until [ -e $slow.blocked ]; do sleep 0.01; done && " + c.command +
            "; exec 3<&-; timeout 60 sh -c \"while kill -0 $pid 2>/dev/null; do sleep 0.01; done\" || exit 124; wait $pid");
        EXPECT_EQ(outcome.status, c.status) << c.what << ": " << outcome.err.substr(0, 300);
    }
}

// A helper's read that the kernel holds past the end of the process keeps the helper's table of
// descriptors open (the probe's holder stands for the kernel here). Where a sandbox refuses the
// call that empties a helper's copy of the table, or the copy itself, the user's descriptors are
// still closed by the time the process ends: the pipe's reader sees its end.
TEST_F(DirtreeReadAheadLimits, TheUsersDescriptorsCloseAtTheEndUnderASandbox)
{
    if (THREAD_SANITIZED) GTEST_SKIP() << "under ThreadSanitizer the helpers share the walk's table, and the way out leaves it";
    struct Case {
        const char* what;
        std::string launcher;
    } cases[] = {
        {"no filter", ""},
        {"close_range refused", refusing + " close_range "},
        {"unshare refused", refusing + " unshare "},
    };
    for (const Case& c : cases) {
        PrivateDrive drive("256m");
        Outcome outcome = drive.run(
            manyBefore +
            " && mkdir $slow && mkfifo out.fifo"
            " && { SLOW_FOLDER=$slow SLOW_FOLDER_HOLDS=1 exec " + takingBreaks + c.launcher + slowDirtree + " out.fifo & pid=$!; }"
            " && exec 3< out.fifo && head -c 100 <&3 > /dev/null"
            " && until [ -e $slow.blocked ]; do sleep 0.01; done"
            " && kill -INT $pid && " + firstBreakTaken + " && kill -INT $pid"
            // The end of the pipe, which a descriptor left open in the holder's table keeps back.
            "; timeout 20 cat <&3 > /dev/null; ended=$?; touch $slow.release; wait $pid; status=$?"
            "; [ $ended = 0 ] || { echo \"the reader saw no end ($ended)\" >&2; exit 98; }; exit $status");
        EXPECT_EQ(outcome.status, 255) << c.what << ": " << outcome.err.substr(0, 300);
    }
}

// A helper stuck in a slow file system's read keeps its table of descriptors until the read
// returns, which the kernel may hold past the end of the process: the table holds nothing of the
// user's, so that the output pipe and the terminal close when the walk ends. The writer behind
// the walk shares the walk's table, for it writes to the output: it ends with the walk.
TEST_F(DirtreeReadAheadLimits, AHelperHoldsNoneOfTheUsersDescriptors)
{
    if (THREAD_SANITIZED) GTEST_SKIP() << "under ThreadSanitizer the helpers share the walk's table";
    PrivateDrive drive("256m");
    // A sanitizer's report goes to standard error, which its builds keep in a helper's table.
    std::string first = SANITIZED ? "3" : "0";
    Outcome outcome = drive.run(
        manyBefore +
        " && mkdir $slow && mkfifo out.fifo"
        " && { SLOW_FOLDER=$slow exec " + slowDirtree + " out.fifo & pid=$!; }"
        " && exec 3< out.fifo && head -c 100 <&3 > /dev/null"
        " && until [ -e $slow.blocked ]; do sleep 0.01; done"
        // Every helper's descriptors but the walk's: a helper that is just starting may not
        // yet have closed what it copied.
        " && for try in $(seq 1 500); do"
        "   : > held.txt; for task in /proc/$pid/task/*; do [ ${task##*/} = $pid ] && continue;"
        "     [ \"$(cat $task/comm 2>/dev/null)\" = writer ] && continue;"
        "     for fd in $task/fd/*; do n=${fd##*/}; [ $n -ge " + first + " ] && [ -e $fd ] && ! [ -d $fd ] &&"
        "       echo \"$task $n: $(readlink $fd)\" >> held.txt; done; done;"
        "   [ -s held.txt ] || break; sleep 0.01; done"
        "; cat held.txt >&2; exec 3<&-; wait $pid; [ -s held.txt ] && exit 98; exit 0");
    EXPECT_EQ(outcome.status, 0) << outcome.err.substr(0, 600);
}


// When the heap finds no room in the middle of a search, the read-ahead gives its memory back and
// the search reads on in its folder itself, while another process makes folders in it: every
// folder that was there all along is listed once, none twice. The limits start where the walk
// alone completes and go up through those where the heap runs short while the one wide folder is
// searched, as its waiting names fill the heap.
TEST_F(DirtreeReadAheadLimits, MemoryGivenBackInTheMiddleOfASearchOfAChangingFolder)
{
    if (SANITIZED) GTEST_SKIP() << "an address-space limit does not fit a sanitized build";
    PrivateDrive drive("512m");
    Outcome outcome = drive.run(
        "mkdir t && (cd t && seq -f d%099g 1 32000 | xargs mkdir) && seq -f 'C:\\t\\d%099g\\' 1 32000 | LC_ALL=C sort > originals.txt"
        " || exit 99; least=6000; until (ulimit -v $least && exec env DIRTREE_READ_AHEAD=0 " + dirtree + " out.txt 2>/dev/null);"
        " do least=$((least + 500)); [ $least -le 40000 ] || exit 98; done"
        "; for run in $(seq 0 99); do limit=$((least + run * 140)); touch making"
        "; (i=0; while [ -e making ]; do mkdir t/new-$run-$i; i=$((i + 1)); done) & maker=$!"
        "; (ulimit -v $limit && exec " + dirtree + " out.txt 2>/dev/null); status=$?; rm making; wait $maker"
        "; tr -d '\\r' < out.txt | LC_ALL=C sort > lines.txt; twice=$(uniq -d lines.txt | wc -l)"
        "; listed=$(LC_ALL=C comm -12 lines.txt originals.txt | wc -l)"
        "; if [ $status != 0 ] || [ $twice != 0 ] || [ $listed != 32000 ]; then"
        "   echo \"ulimit -v $limit: status $status, $listed of the 32000 listed, $twice twice\" >&2; fi; done");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
}

// One folder of short-named and long-named folders, through a band of limits where the heap
// runs short while the folder's names wait in it: everything the read-ahead holds goes back
// first, so that every limit gives the walk alone's status and listing.
TEST_F(DirtreeReadAheadLimits, ANarrowBandOfMemoryLimitsAgreesWithTheWalkAlone)
{
    if (SANITIZED) GTEST_SKIP() << "an address-space limit does not fit a sanitized build";
    PrivateDrive drive("512m");
    Outcome outcome = drive.run(
        "mkdir t && (cd t && seq -f short%g 1 2000 | xargs mkdir && seq -f %0200g 1 30000 | xargs mkdir) || exit 99"
        "; for limit in $(seq 12000 50 17000); do : > alone.txt; : > helped.txt"
        "; (ulimit -v $limit && exec env DIRTREE_READ_AHEAD=0 " + dirtree + " alone.txt 2>/dev/null); alone=$?"
        "; (ulimit -v $limit && exec " + dirtree + " helped.txt 2>/dev/null); helped=$?"
        "; { [ $alone = $helped ] && cmp -s alone.txt helped.txt; } ||"
        "   echo \"ulimit -v $limit: status $helped with helpers, $alone alone;"
        " $(wc -l < helped.txt) and $(wc -l < alone.txt) lines\" >&2; done");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
}

}  // namespace
