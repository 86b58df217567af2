// What the manual pages tell a user about behaviour, tried as the user would.
#include "support/processes.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace {

// Runs linemerge and dirtree inside shell scripts on a private drive, then checks two things: the
// script's exit status and the bytes it left in the results file. The paths are shell-quoted here
// because they are pasted into script text. Both programs end lines with CR LF, so several scripts
// drop the CR with tr before the comparison.
const std::string linemerge = shellQuoted(LINEMERGE_PATH);
const std::string dirtree = shellQuoted(DIRTREE_PATH);

class Manual : public DriveTest {};

TEST_F(Manual, StatementsOfTheLinemergePage)
{
    PrivateDrive drive;
    struct Case {
        const char* statement;
        std::string script;
        // The exit status of the whole script. Scripts that go on to ls or cat save linemerge's
        // status in s and exit with it, as the later command's status would otherwise replace it.
        int status;
        std::string result;  // what the script leaves in $RESULTS/result
    } cases[] = {
        {"after status 2 no output file was made",
         "mkdir ro && mount -t tmpfs -o ro tmpfs ro && " + linemerge +
             " ro/out.txt a.txt; s=$?; ls ro > \"$RESULTS/result\"; exit $s",
         2, ""},
        {"after status 3 the output exists and is empty",
         "echo old > out.txt; " + linemerge + " out.txt a.txt -x; s=$?; cat out.txt > \"$RESULTS/result\"; exit $s", 3, ""},
        {"linemerge a.txt b.txt empties a.txt and writes the lines of b.txt into it, run together",
         "printf 'b1\\r\\nb2\\r\\n' > b.txt; " + linemerge + " a.txt b.txt; s=$?; cat a.txt > \"$RESULTS/result\"; exit $s", 0,
         "b1b2"},
        {"--help is the screen, not an option",
         linemerge + " --help > \"$RESULTS/result\" 2>&1", 1, "Not enough parameters given. Program aborting\r\n"},
        {"the output goes down a pipe through /dev/stdout",
         linemerge + " /dev/stdout a.txt @t a.txt @n | tr -d '\\r' > \"$RESULTS/result\"", 0, "a1\ta1\na2\ta2\n"},
        {"the converted example",
         "printf 'n1\\nn2\\n' > names && sed 's/$/\\r/' names > names.txt && " + linemerge +
             " out.txt names.txt @t names.txt @n && tr -d '\\r' < out.txt > \"$RESULTS/result\"",
         0, "n1\tn1\nn2\tn2\n"},
    };
    for (const Case& c : cases) {
        // Writes a.txt afresh for each case, since one case names it as the output and empties it.
        Outcome outcome = drive.run("printf 'a1\\r\\na2\\r\\n' > a.txt; " + c.script);
        EXPECT_EQ(outcome.status, c.status) << c.statement << ": " << outcome.err;
        EXPECT_EQ(drive.result("result"), c.result) << c.statement;
    }
}

TEST_F(Manual, StatementsOfTheDirtreePage)
{
    PrivateDrive drive;
    Outcome outcome = drive.run("mkdir -p a/b && " + dirtree + " --help && tr -d '\\r' < ./--help > \"$RESULTS/result\"");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(drive.result("result"), "C:\\\nC:\\a\\\nC:\\a\\b\\\n") << "dirtree --help makes a file named --help";

    // The && chain matters: if mkdir or mount fails, dirtree does not run and cannot be what gave
    // the status.
    outcome = drive.run("mkdir ro && mount -t tmpfs -o ro tmpfs ro && " + dirtree + " ro/out.txt");
    EXPECT_EQ(outcome.status, 150) << "150 for a read-only filesystem";
}

}  // namespace
