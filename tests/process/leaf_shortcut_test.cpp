// Where the drive's file system counts a directory's subdirectories in its link count, dirtree
// does not read a directory that holds none, unless DIRTREE_READ_AHEAD=0: the host's answer, what
// dirtree lists on each kind of drive, a tree that changes between a parent's reading and its
// children's, a table of descriptors that runs out, and the walk on one processor.
#include "support/processes.h"

#include <gtest/gtest.h>
#include <string>
#include <sched.h>
#include <unistd.h>

namespace {

const std::string dirtree = shellQuoted(DIRTREE_PATH);
const std::string slowDirtree = shellQuoted(SLOW_DIRTREE_PATH);
const std::string probe = shellQuoted(PROBE_PATH);
// Permissions hold for the programs as for an ordinary user: a folder with mode 0 cannot be read.
const std::string asAUser = "setpriv --bounding-set=-dac_override,-dac_read_search ";

// One processor the tests may run on, for a run with no processor to spare.
std::string oneProcessor()
{
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        for (int processor = 0; processor < CPU_SETSIZE; ++processor)
            if (CPU_ISSET(processor, &allowed)) return "taskset -c " + std::to_string(processor) + " ";
    return "";
}

class LeafShortcut : public DriveTest {
protected:
    void SetUp() override
    {
        DriveTest::SetUp();
        if (IsSkipped()) return;
        // The read-ahead, and so the shortcut, runs only where there is a processor to spare.
        cpu_set_t allowed;
        if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) < 2)
            GTEST_SKIP() << "one processor: dirtree reads every directory in turn";
    }
};

// A leaf is only ever a directory certainly without a directory below it, on the drive itself.
TEST_F(LeafShortcut, TheHostTakesOnlyACertainLeafForOne)
{
    struct Case {
        const char* path;
        bool leaf;
    } cases[] = {
        {"leaf", true},
        {"files", true},            // plain files only
        {"parent", false},          // a subdirectory
        {"hidden", false},          // a hidden subdirectory
        {"locked", true},           // cannot be read, but its count can
        {"mounted", false},         // another drive's root
        {"bound", false},           // a bind mount of one of the drive's own leaves
        {"link", false},            // a link to a leaf
        {"file", false},            // no directory
        {"missing", false},
        {"parent\\child", true},
        {"", false},                // the drive's root
    };
    std::string steps;
    for (const Case& c : cases) steps += " " + shellQuoted("leaf=" + std::string(c.path));
    PrivateDrive drive;
    Outcome outcome = drive.run(
        "set -e; mkdir -p leaf files parent/child hidden/.inner locked mounted bound && touch files/a file"
        " && chmod 0 locked && ln -s leaf link && mount -t tmpfs tmpfs mounted && mount --bind leaf bound; set +e; "
        "exec " + asAUser + probe + " counts" + steps);
    std::string expected = "link counts\r\n";
    for (const Case& c : cases) expected += c.leaf ? "leaf\r\n" : "not known\r\n";
    EXPECT_EQ(outcome.err, expected);
}

// What each kind of drive keeps: the shortcut is taken only where the count is kept.
TEST_F(LeafShortcut, LinkCountsAreTrustedOnlyWhereTheFileSystemKeepsThem)
{
    struct Case {
        const char* what;
        std::string into;  // a shell command that makes the current directory such a drive
        bool counts;
    } cases[] = {
        {"tmpfs", "true", true},
        {"ramfs", "mkdir r && mount -t ramfs ramfs r && cd r", true},
        // A merged directory's count is 1 whatever it holds.
        {"overlayfs", "mkdir lower upper work merged && mount -t overlay overlay"
                      " -o lowerdir=lower,upperdir=upper,workdir=work merged && cd merged", false},
    };
    for (const Case& c : cases) {
        PrivateDrive drive;
        // The host is asked about a leaf only where the count is kept.
        std::string leaf = c.counts ? " 'leaf=a\\b'" : "";
        Outcome outcome = drive.run(c.into + " && mkdir -p a/b && exec " + probe + " counts" + leaf);
        EXPECT_EQ(outcome.err, c.counts ? "link counts\r\nleaf\r\n" : "no link counts\r\n") << c.what;
    }
}

// Every kind of directory the walk meets, on every kind of drive that can be made here, lists
// as the walk alone lists it, which reads every directory.
TEST_F(LeafShortcut, EveryDriveListsAsTheWalkAlone)
{
    const std::string tree =
        "mkdir -p leaf files/.hidden-leaf parent/a/b parent/c only-hidden/.inner/deep locked-leaf locked/below"
        " tmpfs-leaf tmpfs-tree bound-leaf bound-tree 'back\\slash' && touch files/x parent/a/y"
        " && mount -t tmpfs tmpfs tmpfs-leaf && mount -t tmpfs tmpfs tmpfs-tree && mkdir tmpfs-tree/in"
        " && mount --bind leaf bound-leaf && mount --bind parent bound-tree && ln -s parent link"
        " && (cd parent/c && seq 1 300 | xargs mkdir && mkdir 7/deeper 300/deeper)"
        // Deeper than the stat is asked before an open: the directory opened is asked.
        " && deep=$(printf 'level/%.0s' $(seq 1 16)) && mkdir -p $deep/leaf $deep/files $deep/tree/below && touch $deep/files/f"
        " && chmod 0 locked-leaf locked";
    struct Case {
        const char* what;
        std::string into;
    } cases[] = {
        {"tmpfs", "true"},
        {"ramfs", "mkdir r && mount -t ramfs ramfs r && cd r"},
        {"overlayfs", "mkdir lower upper work merged && mkdir -p lower/parent/old lower/old-leaf"
                      " && mount -t overlay overlay -o lowerdir=lower,upperdir=upper,workdir=work merged && cd merged"},
    };
    for (const Case& c : cases) {
        PrivateDrive drive("256m");
        Outcome outcome = drive.run("set -e; " + c.into + " && " + tree + "; set +e; " + asAUser +
                                    "env DIRTREE_READ_AHEAD=0 " + dirtree + " \"$RESULTS/alone.txt\" && " + asAUser +
                                    dirtree + " \"$RESULTS/helped.txt\"");
        EXPECT_EQ(outcome.status, 0) << c.what << ": " << outcome.err;
        std::string alone = drive.result("alone.txt"), helped = drive.result("helped.txt");
        EXPECT_NE(alone.find("C:\\parent\\c\\300\\deeper\\\r\n"), std::string::npos) << c.what;
        EXPECT_TRUE(alone == helped) << c.what << ": " << alone.size() << " bytes alone, " << helped.size()
                                     << " with the helpers";
    }
}

// The shortcut is taken: on the bench's kind of tree, most directories are leaves, and the
// helpers open only the others.
TEST_F(LeafShortcut, LeavesAreNotOpened)
{
    if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    // Traced, every call is slow, so reads look as if they waited for a disk: the helpers grow,
    // and those a step sends away finish. The run ends without joining them, as it always does,
    // which ThreadSanitizer reports.
    if (THREAD_SANITIZED) GTEST_SKIP() << "traced, helpers leave, and ThreadSanitizer reports them unjoined";
    PrivateDrive drive;
    Outcome outcome = drive.run(
        "set -e; for top in $(seq 1 20); do mkdir -p t$top/inner; (cd t$top/inner && seq 1 30 | xargs mkdir); done; set +e; "
        "strace -f -qq -e trace=openat2 -o \"$RESULTS/opens\" " + dirtree + " /dev/null"
        " && grep -c 'openat2(' \"$RESULTS/opens\" > \"$RESULTS/count\"");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    // 641 directories, 600 of them leaves: the root, the 20 tops and their 20 inner ones opened.
    EXPECT_LE(std::stoi(drive.result("count")), 41 + 8) << "descriptors of the process's own opened beside them";
}

// Between a parent's reading and its children's, a leaf gains a subdirectory or is removed:
// dirtree lists it as the same build that opens every directory does.
TEST_F(LeafShortcut, AChangeBeforeAChildIsReadListsAsWithoutTheShortcut)
{
    std::string deep;  // $deep below, in the listing's syntax
    for (int level = 0; level < 16; ++level) deep += "level\\";
    struct Case {
        const char* what;
        std::string change;
        std::string listed;  // a line either build must list
    } cases[] = {
        {"a leaf gains a subdirectory", "THEN_MAKE=$PWD/p/leaf/new", "C:\\p\\leaf\\new\\\r\n"},
        {"a leaf is removed", "THEN_REMOVE=$PWD/p/leaf", "C:\\p\\leaf\\\r\n"},
        // Deeper than the stat is asked before an open.
        {"a deep leaf gains a subdirectory", "THEN_MAKE=$PWD/$deep/p/leaf/new", "C:\\" + deep + "p\\leaf\\new\\\r\n"},
        {"a deep leaf is removed", "THEN_REMOVE=$PWD/$deep/p/leaf", "C:\\" + deep + "p\\leaf\\\r\n"},
    };
    for (const Case& c : cases) {
        std::string listings[2];
        for (bool counted : {true, false}) {
            PrivateDrive drive;
            bool deepCase = c.change.find("$deep") != std::string::npos;
            Outcome outcome = drive.run(std::string("set -e; deep=$(printf 'level/%.0s' $(seq 1 16)); mkdir -p p/leaf")
                                        + " p/other/below $deep/p/leaf $deep/p/other/below; set +e; exec env AFTER_READING=$PWD/" +
                                        (deepCase ? "$deep/" : "") + "p " +
                                        c.change + (counted ? "" : " NO_LINK_COUNTS=1") + " " + slowDirtree +
                                        " \"$RESULTS/listing.txt\"");
            EXPECT_EQ(outcome.status, 0) << c.what << ": " << outcome.err;
            listings[counted] = drive.result("listing.txt");
            EXPECT_NE(listings[counted].find(c.listed), std::string::npos) << c.what << ", counted: " << counted;
        }
        EXPECT_EQ(listings[true], listings[false]) << c.what;
    }
}

// No descriptor is left once the folder p is read. The walk alone ends with 4 at its first
// child's open, whatever the child; the shortcut opens no leaf, with helpers or on one processor,
// so it lists p's leaves and ends as the whole tree was listed; where a child must be read, it
// ends with 4 there too.
TEST_F(LeafShortcut, WithNoDescriptorLeftLeavesAreListedAndADirectoryToReadIsStatus4)
{
    struct Case {
        const char* what;
        std::string tree;
        int aloneStatus, helpedStatus;
        std::string helpedLines;  // sorted, with the report's line left out
    } cases[] = {
        {"leaves only", "mkdir -p p/one p/two", 4, 0, "C:\\\nC:\\p\\\nC:\\p\\one\\\nC:\\p\\two\\\n"},
        {"a directory to read", "mkdir -p p/inner/below", 4, 4, "C:\\\nC:\\p\\\nC:\\p\\inner\\\n"},
    };
    // The walk alone, with helpers, and on one processor, where the walk reads without helpers
    // and spares leaves as they do.
    const std::string launchers[] = {"env DIRTREE_READ_AHEAD=0 ", "", oneProcessor()};
    for (const Case& c : cases) {
        int status[3] = {};
        std::string lines[3];
        for (int mode = 0; mode < 3; ++mode) {
            PrivateDrive drive;
            Outcome outcome = drive.run("set -e; " + c.tree + "; set +e; " + launchers[mode] +
                                        "env AFTER_READING=$PWD/p THEN_NO_DESCRIPTORS=1 " + slowDirtree +
                                        " \"$RESULTS/listing.txt\" > \"$RESULTS/report\"; echo $? > \"$RESULTS/status\";"
                                        " tr -d '\\r' < \"$RESULTS/listing.txt\" | sort > \"$RESULTS/sorted\"");
            ASSERT_EQ(outcome.status, 0) << c.what << ": " << outcome.err;
            status[mode] = std::stoi(drive.result("status"));
            lines[mode] = drive.result("sorted");
            if (status[mode] == 4) {
                EXPECT_NE(drive.result("report").find("Runtime error 004 at "), std::string::npos) << c.what;
            }
        }
        EXPECT_EQ(status[0], c.aloneStatus) << c.what;
        for (int mode : {1, 2}) {
            EXPECT_EQ(status[mode], c.helpedStatus) << c.what << (mode == 2 ? ", one processor" : "");
            EXPECT_EQ(lines[mode], c.helpedLines) << c.what << (mode == 2 ? ", one processor" : "");
        }
    }
}

// Without a processor to spare the walk reads alone, and spares itself the leaves as the helpers
// do: the listing is the walk alone's, and the leaves near the root are not opened.
TEST_F(LeafShortcut, OnOneProcessorTheWalkSparesLeavesToo)
{
    if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    PrivateDrive drive;
    Outcome outcome = drive.run(
        "set -e; for top in $(seq 1 20); do mkdir -p t$top/inner; (cd t$top/inner && seq 1 30 | xargs mkdir); done;"
        " deep=$(printf 'level/%.0s' $(seq 1 16)) && mkdir -p $deep/leaf $deep/tree/below && chmod 0 t3/inner/7; set +e; " +
        oneProcessor() + asAUser + dirtree + " \"$RESULTS/one.txt\" && " + asAUser + "env DIRTREE_READ_AHEAD=0 " +
        dirtree + " \"$RESULTS/alone.txt\" && strace -f -qq -e trace=openat2 -o \"$RESULTS/opens\" " + oneProcessor() +
        dirtree + " /dev/null && grep -c 'openat2(' \"$RESULTS/opens\" > \"$RESULTS/count\"");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(drive.result("one.txt"), drive.result("alone.txt"));
    // 660 directories: the root, the 20 tops and their inner ones, and the 19 levels deep down are
    // read; the 600 leaves near the root are not opened.
    EXPECT_LE(std::stoi(drive.result("count")), 60 + 8) << "descriptors of the process's own opened beside them";
}

}  // namespace
