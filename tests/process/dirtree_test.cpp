// dirtree as a user runs it, each case in a private mount namespace whose fresh tmpfs is the
// drive: the listing compared byte for byte with one computed independently by find from the
// directory's own order, and the failures.
#include "support/processes.h"
#include "support/report.h"
#include "support/terminal.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>

namespace {

const std::string dirtree = shellQuoted(DIRTREE_PATH);

// find's lines ("." and "./a/b") as listing lines ("C:\" and "C:\a\b\").
class Dirtree : public DriveTest {};
class DirtreeReadAhead : public DriveTest {};

std::string listingFromFind(const std::string& found)
{
    std::istringstream lines(found);
    std::string line, listing;
    while (std::getline(lines, line)) {
        std::string path = line == "." ? "" : line.substr(2);
        for (char& character : path)
            if (character == '/') character = '\\';
        listing += "C:\\" + path + (path.empty() ? "" : "\\") + "\r\n";
    }
    return listing;
}

// Lists the drive as dirtree must: dot-names and names with a backslash or a control character
// pruned, links not followed, other filesystems not entered.
const std::string findListing =
    "LC_ALL=C find . -xdev \\( -name '.?*' -o -name '*\\\\*' -o -name '*[[:cntrl:]]*' \\) -prune -o -type d -print";

TEST_F(Dirtree, ListsTheWholeDriveInDirectoryOrder)
{
    PrivateDrive drive;
    std::string script =
        "mkdir -p zeta/one/two zeta/three alpha.ext/x mid/.hidden/below mid/plain 'back\\slash/in'"
        " \"$(printf 'forged\\r\\nC:\\\\fake')/in\" \"tab$(printf '\\t')name\""
        " && touch file.txt zeta/file mid/.hidden/file && ln -s zeta link && ln -s zeta/one mid/link"
        " && mkdir mounted && mount -t tmpfs tmpfs mounted && mkdir mounted/inside"
        " && for name in q w e r t y; do mkdir zeta/three/$name; done"
        // Names of 130 and 131 characters, in both orders: the waiting list packs names with a
        // length byte each, and the second must not share the first one's record.
        " && a=$(printf '%0130d' 0 | tr 0 a) && b=$(printf '%0131d' 0 | tr 0 b)"
        " && mkdir -p long/one/$a/in && mkdir -p long/one/$b/in && mkdir -p long/two/$b/in && mkdir -p long/two/$a/in"
        " && " + findListing + " > \"$RESULTS/find.txt\""
        " && cd zeta/one && exec " + dirtree + " \"$RESULTS/listing.txt\" extra ignored";
    Outcome outcome = drive.run(script);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "file name is " + drive.results.path("listing.txt") + "\r\n");
    EXPECT_EQ(outcome.out, "");
    std::string listing = drive.result("listing.txt");
    EXPECT_EQ(listing, listingFromFind(drive.result("find.txt")));
    for (const char* line : {"C:\\\r\n", "C:\\alpha.ext\\x\\\r\n", "C:\\mounted\\\r\n", "C:\\mid\\plain\\\r\n"})
        EXPECT_NE(listing.find(line), std::string::npos) << line;
    for (const char* left : {"hidden", "link", "slash", "inside", "file", "fake", "name"})
        EXPECT_EQ(listing.find(left), std::string::npos) << left;
}

TEST_F(Dirtree, AnEmptyDriveIsTheRootLineAlone)
{
    PrivateDrive drive;
    Outcome outcome = drive.run("touch a b; exec " + dirtree + " \"$RESULTS/listing.txt\"");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(drive.result("listing.txt"), "C:\\\r\n");
}

TEST_F(Dirtree, ADirectoryThatCannotBeSearchedIsListedWithNothingBelow)
{
    PrivateDrive drive;
    Outcome outcome = drive.run(
        "mkdir -p open/inner locked/hidden-by-permission after && chmod 0 locked"
        " && exec setpriv --bounding-set=-dac_override,-dac_read_search " + dirtree +
        " \"$RESULTS/listing.txt\"");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    std::string listing = drive.result("listing.txt");
    EXPECT_NE(listing.find("C:\\locked\\\r\n"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("hidden-by-permission"), std::string::npos) << listing;
    EXPECT_NE(listing.find("C:\\open\\inner\\\r\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("C:\\after\\\r\n"), std::string::npos) << listing;
}

TEST_F(Dirtree, APathLongerThan252IsLeftOutWithEverythingBelow)
{
    // "\" + 125 + "\" is 127 characters; 124 more and a "\" make 252, 125 more make 253.
    std::string first(125, 'a'), fits(124, 'b'), tooLong(125, 'c');
    PrivateDrive drive;
    Outcome outcome = drive.run("mkdir -p " + first + "/" + fits + "/x " + first + "/" + tooLong +
                                "/y && exec " + dirtree + " \"$RESULTS/listing.txt\"");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(drive.result("listing.txt"),
              "C:\\\r\nC:\\" + first + "\\\r\nC:\\" + first + "\\" + fits + "\\\r\n");
}

TEST_F(Dirtree, AMissingOutputDirectoryIsReportedAfterTheAnnouncement)
{
    PrivateDrive drive;
    Outcome outcome = drive.run("mkdir a; exec " + dirtree + " no-such-directory/out.txt");
    EXPECT_EQ(outcome.status, 3);
    EXPECT_EQ(outcome.err, "file name is no-such-directory/out.txt\r\n");
    EXPECT_EQ(reportedNumber(outcome.out), "003");
}

TEST_F(Dirtree, AnOutputNameLongerThan255IsPathNotFound)
{
    std::string directory(200, 'p'), whole = directory + "/" + std::string(99, 'q');
    PrivateDrive drive;
    Outcome outcome = drive.run("mkdir " + directory + " && " + dirtree + " " + whole +
                                "; status=$?; ls -A " + directory + " > \"$RESULTS/left.txt\"; exit $status");
    EXPECT_EQ(outcome.status, 3);
    EXPECT_EQ(reportedNumber(outcome.out), "003");
    EXPECT_EQ(drive.result("left.txt"), "");
}

TEST_F(Dirtree, AWriteFailureInTheWalkEndsItAtTheNextFlush)
{
    // The listing goes to a one-page tmpfs; the tree's listing is larger than that.
    PrivateDrive drive;
    Outcome outcome = drive.run(
        "mkdir small && mount -t tmpfs -o size=4k tmpfs small"
        " && for top in $(seq 1 40); do for name in $(seq 1 20); do"
        " mkdir -p directory-number-$top/entry-$name; done; done"
        " && " + findListing + " > \"$RESULTS/find.txt\""
        " && " + dirtree + " small/listing.txt; status=$?; cp small/listing.txt \"$RESULTS/\"; exit $status");
    EXPECT_EQ(outcome.status, 101);
    EXPECT_EQ(reportedNumber(outcome.out), "101");
    std::string kept = drive.result("listing.txt");
    std::string whole = listingFromFind(drive.result("find.txt"));
    EXPECT_GT(kept.size(), 0u);
    EXPECT_LT(kept.size(), whole.size());
    EXPECT_EQ(whole.compare(0, kept.size(), kept), 0) << "what reached the file is the listing's start";
}

TEST_F(Dirtree, AChainDeeperThanTheStackEndsWith202)
{
    PrivateDrive drive;
    // 120 levels of one-letter names stay within 252 characters.
    std::string chain;
    for (int level = 0; level < 120; ++level) chain += "d/";
    Outcome outcome = drive.run("mkdir -p " + chain + " && ulimit -s 160 && exec " + dirtree);
    EXPECT_EQ(outcome.status, 202) << outcome.err.substr(0, 500);
    EXPECT_EQ(reportedNumber(outcome.out), "202");
    // Without a terminal the listing is on standard error, every line down to the last level.
    std::string expected = "C:\\\r\n";
    std::string path = "C:\\";
    int levels = 0;
    while (expected.size() < outcome.err.size()) {
        path += "d\\";
        expected += path + "\r\n";
        ++levels;
    }
    EXPECT_EQ(outcome.err, expected);
    EXPECT_GT(levels, 3);
    EXPECT_LT(levels, 120);
}

TEST_F(Dirtree, NoRoomForTheWaitingDirectoriesIs203)
{
    // The sanitizers reserve far more address space than any such limit.
    if (SANITIZED) GTEST_SKIP() << "an address-space limit does not fit a sanitized build";
    // Waiting subdirectories cost their names' length: 40,000 short names fit where as many
    // names of 200 characters do not.
    struct Case {
        const char* what;
        const char* names;  // a seq format
        int status;
    } cases[] = {{"short names", "d%g", 0}, {"names of 200 characters", "%0200g", 203}};
    for (const Case& c : cases) {
        PrivateDrive drive("256m");
        Outcome outcome = drive.run(std::string("seq -f '") + c.names + "' 1 40000 | xargs mkdir && ulimit -v 12000 && exec " +
                                    dirtree + " out.txt");
        EXPECT_EQ(outcome.status, c.status) << c.what << ": " << outcome.err;
        EXPECT_EQ(reportedNumber(outcome.out), c.status == 0 ? "no report: " : "203") << c.what;
    }
}

TEST_F(Dirtree, WithoutATerminalTheListingIsOnStandardError)
{
    PrivateDrive drive;
    Outcome outcome = drive.run("mkdir -p a/b c && " + findListing + " > \"$RESULTS/find.txt\" && exec " + dirtree);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, listingFromFind(drive.result("find.txt")));
}

TEST_F(Dirtree, OnATerminalTheScreenIsClearedFirst)
{
    // tmux runs inside the namespace, so that the terminal's program sees the private drive.
    PrivateDrive drive;
    Outcome outcome = drive.run(
        "mkdir -p a/b c && " + findListing + " > \"$RESULTS/find.txt\""
        " && printf 'set -g remain-on-exit on\\nset -g status off\\nset -g remain-on-exit-format \"\"\\n' > \"$RESULTS/tmux.conf\""
        " && tmux -L dirtree-$$ -f \"$RESULTS/tmux.conf\" new-session -d -x 30 -y 8"
        " \"printf 'junk\\njunk\\n'; " + dirtree + "; echo \\$? > $RESULTS/status.txt\""
        " && for i in $(seq 1 400); do [ -s \"$RESULTS/status.txt\" ] && break; sleep 0.05; done"
        " && tmux -L dirtree-$$ capture-pane -p > \"$RESULTS/screen.txt\""
        " && tmux -L dirtree-$$ kill-server");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    std::string screen = drive.result("screen.txt");
    while (!screen.empty() && screen.back() == '\n') screen.pop_back();
    std::string expected = std::regex_replace(listingFromFind(drive.result("find.txt")), std::regex("\r\n"), "\n");
    ASSERT_FALSE(expected.empty());
    expected.pop_back();
    EXPECT_EQ(screen, expected);
    EXPECT_EQ(drive.result("status.txt"), "0\n");
}

}  // namespace

namespace {

// The same tree listed with the read-ahead helpers and without them: byte for byte the same.
TEST_F(DirtreeReadAhead, ListsExactlyWhatOneWalkLists)
{
    struct Case {
        const char* what;
        std::string tree;
    } cases[] = {
        {"the mixed fixture",
         "mkdir -p zeta/one/two zeta/three alpha.ext/x mid/.hidden/below mid/plain 'back\\slash/in'"
         " && touch file.txt zeta/file mid/.hidden/file && ln -s zeta link && ln -s zeta/one mid/link"
         " && mkdir mounted && mount -t tmpfs tmpfs mounted && mkdir mounted/inside"
         " && mkdir -p locked/below open/inner && chmod 0 locked"},
        {"a tree wider than the window", "mkdir w && cd w && seq 1 5000 | xargs mkdir && for d in 7 700 4999; do mkdir $d/in; done"},
        {"a tree deeper than the window",
         "p=.; for level in $(seq 1 100); do p=$p/l; mkdir -p $p; (cd $p && seq 1 30 | xargs mkdir); done"},
        {"paths around the 252 limit",
         "mkdir -p " + std::string(125, 'a') + "/" + std::string(124, 'b') + "/x " + std::string(125, 'a') + "/" +
             std::string(125, 'c') + "/y"},
    };
    for (const Case& c : cases) {
        PrivateDrive drive("256m");
        Outcome outcome = drive.run("set -e; " + c.tree + "; cd / && cd \"$OLDPWD\"; set +e; "
                                    "setpriv --bounding-set=-dac_override,-dac_read_search env DIRTREE_READ_AHEAD=0 " +
                                    dirtree + " \"$RESULTS/one.txt\" && setpriv --bounding-set=-dac_override,-dac_read_search " +
                                    dirtree + " \"$RESULTS/ahead.txt\"");
        EXPECT_EQ(outcome.status, 0) << c.what << ": " << outcome.err;
        std::string one = drive.result("one.txt"), ahead = drive.result("ahead.txt");
        EXPECT_GT(one.size(), 4u) << c.what;
        EXPECT_TRUE(one == ahead) << c.what << ": " << one.size() << " bytes without, " << ahead.size() << " with";
    }
}

// While the walk is held up writing its listing into a FIFO, the helpers read ahead; then
// directories are removed or turned into links to outside the drive. What the walk lists is
// the old state or the new one, never what a link leads to.
TEST_F(DirtreeReadAhead, ADirectoryChangedAfterItWasReadAheadIsNeverFollowed)
{
    PrivateDrive drive("256m");
    // The links lead to a hidden directory, which the walk never lists itself.
    Outcome outcome = drive.run(
        "mkdir -p .outside/secret/treasure && for d in $(seq 1 300); do mkdir -p d$d/a/b; done && mkfifo out.fifo"
        " && { " + takingBreaks + dirtree + " out.fifo & pid=$!; }"
        " && exec 3< out.fifo && head -c 100 <&3 > \"$RESULTS/start.txt\" && " + helpersAsleep +
        " && for d in $(seq 150 300); do rm -r d$d/a && ln -s ../.outside/secret d$d/a; done"
        " && cat <&3 > \"$RESULTS/listing.txt\"; wait $pid");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    std::string listing = drive.result("start.txt") + drive.result("listing.txt");
    for (int d = 1; d <= 300; ++d) {
        std::string line = "C:\\d" + std::to_string(d) + "\\";
        EXPECT_NE(listing.find(line + "\r\n"), std::string::npos) << line;
        if (d < 150) {
            EXPECT_NE(listing.find(line + "a\\b\\\r\n"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(listing.find("treasure"), std::string::npos);
    EXPECT_EQ(listing.find("secret"), std::string::npos);
}

}  // namespace

namespace {

// The walk held up by a FIFO that is not read, with the helpers at work: a second break, a
// signal from outside and a reader that goes away all end the process at once.
TEST_F(DirtreeReadAhead, AWalkEndsPromptlyInTheMiddle)
{
    PrivateDrive drive("256m");
    for (const Ending& c : {twoBreaks, terminated, readerGone}) {
        // A walk that does not end is ended by timeout, and the status is then 124.
        Outcome outcome = drive.run(
            "[ -d t ] || { mkdir t && cd t && seq -f directory-number-%g 1 20000 | xargs mkdir && cd ..; }; rm -f out.fifo; mkfifo out.fifo"
            " && { " + takingBreaks + dirtree + " out.fifo & pid=$!; }"
            " && exec 3< out.fifo && head -c 100 <&3 > /dev/null && " + c.command +
            "; exec 3<&-; timeout 60 sh -c \"while kill -0 $pid 2>/dev/null; do sleep 0.01; done\" || exit 124; wait $pid");
        EXPECT_EQ(outcome.status, c.status) << c.what << ": " << outcome.err.substr(0, 200);
    }
}

}  // namespace

namespace {

// An early end while the helpers are still starting or taking work: a stop that comes while a
// helper has let the lock go must still find it, every time.
TEST_F(DirtreeReadAhead, AnEarlyRunTimeErrorNeverHangsTheExit)
{
    PrivateDrive drive;
    Outcome outcome = drive.run(
        "mkdir small && mount -t tmpfs -o size=4k tmpfs small"
        " && for top in $(seq 1 40); do for name in $(seq 1 20); do mkdir -p directory-number-$top/entry-$name; done; done"
        " && for run in $(seq 1 300); do rm -f small/listing.txt; timeout 10 " + dirtree +
        " small/listing.txt > /dev/null 2>&1; status=$?; [ $status = 101 ] || { echo \"run $run: $status\" >&2; exit 1; }; done");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
}

}  // namespace
