// Hard failures met by the programs as whole processes: no memory, no usable /dev/null for a
// closed standard handle, an output named as a source, odd root-level names, a command line of
// more parameters than 16 bits count, no file descriptors left, and a run-time error in the
// middle of a listing into a file. Each ends with a report or a clean result, never a signal.
#include "support/processes.h"
#include "support/report.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

namespace {

const std::string probe = shellQuoted(PROBE_PATH);
const std::string linemerge = shellQuoted(LINEMERGE_PATH);
const std::string dirtree = shellQuoted(DIRTREE_PATH);

class HardFailures : public DriveTest {};

TEST_F(HardFailures, LowMemoryIsReportedNotASignal)
{
    if (SANITIZED) GTEST_SKIP() << "an address-space limit does not fit a sanitized build";
    // An 880 KB command line in a small address space, at sizes around where the start-up's own
    // allocations give out (below them the loader itself fails, with 127).
    PrivateDrive drive;
    int reports = 0;
    for (int limit = 6000; limit <= 9600; limit += 200) {
        Outcome outcome = drive.run(
            "words=$(yes -- '-s wordwordwordwordwordwordwordwordwordword' | head -n 20000 | tr '\\n' ' '); "
            "exec prlimit --as=" + std::to_string(limit * 1024) + " " + linemerge + " out.txt @n $words");
        if (outcome.status == 0 || outcome.status == 127) continue;
        // No room for the output's buffers is a failure to create it.
        if (outcome.status == 2 && outcome.err == "Error opening output file\r\n") continue;
        EXPECT_TRUE(outcome.status == 8 || outcome.status == 203) << "limit " << limit << " KiB: status " << outcome.status << " (a signal is 128 and up)";
        EXPECT_EQ(reportedNumber(outcome.out), outcome.status == 8 ? "008" : "203") << "limit " << limit;
        ++reports;
    }
    EXPECT_GT(reports, 0) << "no limit was tight enough to test";
}

TEST_F(HardFailures, AClosedStandardHandleStaysTakenWithoutDevNull)
{
    // /dev/null cannot be opened for writing: the closed handles must still not be given to the
    // program's file, which would receive the report and the messages.
    PrivateDrive drive;
    Outcome outcome = drive.run(
        "touch fake-null && mount --bind fake-null /dev/null && mount -o remount,bind,ro /dev/null && " +
        probe + " say=message file=out put=data flush error=7 >&- 2>&-; status=$?; cp out \"$RESULTS/out\"; exit $status");
    EXPECT_EQ(outcome.status, 7);
    EXPECT_EQ(drive.result("out"), "data");
}

TEST_F(HardFailures, AnOutputNamedAsASourceReadsEmpty)
{
    // Under any name: the output is read as the empty file it was made, not as what the merge
    // writes into it, which would feed itself until the disk is full.
    PrivateDrive drive("1m");
    Outcome outcome = drive.run("printf 'a1\\r\\na2\\r\\n' > a.txt && : > out && ln out hard && " + linemerge +
                                " out a.txt out @t ./hard @n; status=$?; cp out \"$RESULTS/out\"; exit $status");
    EXPECT_EQ(outcome.status, 0) << outcome.out;
    EXPECT_EQ(drive.result("out"), "a1\t\r\na2\t\r\n");
}

TEST_F(HardFailures, RootNamesBeginningWithAColonStayBelowTheRoot)
{
    PrivateDrive drive;
    Outcome outcome = drive.run("mkdir -p ':x/in' ':' ':..' 'x/elsewhere' sub/here && cd sub && " + dirtree + " \"$RESULTS/listing.txt\"");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    std::string listing = drive.result("listing.txt");
    for (const char* line : {"C:\\:x\\\r\n", "C:\\:x\\in\\\r\n", "C:\\:\\\r\n", "C:\\:..\\\r\n", "C:\\x\\elsewhere\\\r\n"})
        EXPECT_NE(listing.find(line), std::string::npos) << line << " in\n" << listing;
    for (const char* wrong : {"C:\\:x\\elsewhere\\", "C:\\:\\x\\", "C:\\:\\:", "C:\\:..\\x\\", "C:\\:x\\here\\"})
        EXPECT_EQ(listing.find(wrong), std::string::npos) << wrong << " in\n" << listing;
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 9) << listing;
}

TEST(HardFailuresOfTheCommandLine, MoreParametersThan16BitsCount)
{
    Scratch scratch;
    std::vector<std::string> command {LINEMERGE_PATH, scratch.path("out.txt")};
    for (int index = 0; index < 70000; ++index) command.push_back("-s");
    command.push_back("word");
    command.push_back("@q");
    Outcome outcome = run(command);
    EXPECT_EQ(outcome.status, 4);
    EXPECT_EQ(outcome.err, "Illegal escape code parameter 70003\r\n");
    command.pop_back();
    outcome = run(command);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(readFile(scratch.path("out.txt")), "word");
}

TEST_F(HardFailures, NoFileDescriptorsLeftForASearchIsReported)
{
    PrivateDrive drive;
    Outcome outcome = drive.run("mkdir -p a/b c && ulimit -n 5 && exec " + dirtree + " out.txt");
    EXPECT_EQ(outcome.status, 4) << outcome.err;
    EXPECT_EQ(reportedNumber(outcome.out), "004");
}

TEST_F(HardFailures, ARunTimeErrorLeavesEveryListingLineWholeInTheFile)
{
    PrivateDrive drive;
    std::string chain;
    for (int level = 0; level < 120; ++level) chain += "d/";
    Outcome outcome = drive.run("mkdir -p " + chain + " && (ulimit -s 160 && exec " + dirtree +
                                " listing.txt); status=$?; cp listing.txt \"$RESULTS/\"; exit $status");
    EXPECT_EQ(outcome.status, 202);
    EXPECT_EQ(reportedNumber(outcome.out), "202");
    std::string listing = drive.result("listing.txt"), expected = "C:\\\r\n", path = "C:\\";
    while (expected.size() < listing.size()) {
        path += "d\\";
        expected += path + "\r\n";
    }
    EXPECT_EQ(listing, expected);
    EXPECT_GT(listing.size(), 100u);
}

}  // namespace
