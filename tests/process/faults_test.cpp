// Stream failures met by a real process on a private tmpfs: a full disk, a read-only mount,
// a missing directory, a directory named as a file and a closed pipe.
#include "support/processes.h"
#include "support/report.h"

#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string probe = shellQuoted(PROBE_PATH);

class FaultsOnADrive : public DriveTest {};

TEST_F(FaultsOnADrive, StreamFailuresEndWithTheirNumber)
{
    struct Case {
        const char* what;
        std::string script;
        int status;
    } cases[] = {
        {"a missing directory", "exec " + probe + " file=no-such-directory/out", 3},
        {"a directory named as a file for reading", "mkdir d; exec " + probe + " read=d", 5},
        {"a directory named as a file for writing", "mkdir d; exec " + probe + " file=d", 5},
        {"a file below a file", "echo x > f; exec " + probe + " read=f/g", 3},
        {"a read-only filesystem", "mount -o remount,ro .; exec " + probe + " file=out", 150},
        {"no permission", "echo x > f; chmod 0 f; exec setpriv --bounding-set=-dac_override,-dac_read_search " + probe + " read=f", 5},
    };
    PrivateDrive drive;
    for (const Case& c : cases) {
        Outcome outcome = drive.run(c.script);
        EXPECT_EQ(outcome.status, c.status) << c.what << ": " << outcome.err;
        char number[8];
        std::snprintf(number, sizeof number, "%03d", c.status);
        EXPECT_EQ(reportedNumber(outcome.out), number) << c.what;
    }
}

TEST_F(FaultsOnADrive, AFullDiskIs101AndTheFileKeepsWhatReachedIt)
{
    PrivateDrive drive("16k");
    Outcome outcome = drive.run(probe + " file=out fill=100000 flush check; status=$?; "
                                        "cp out \"$RESULTS/out\"; exit $status");
    EXPECT_EQ(outcome.status, 101);
    EXPECT_EQ(reportedNumber(outcome.out), "101");
    std::string kept = drive.result("out");
    EXPECT_GT(kept.size(), 0u);
    EXPECT_EQ(kept.size() % 128, 0u);
    EXPECT_EQ(kept, std::string(kept.size(), 'x'));
}

TEST(Faults, AClosedPipeIsAWriteFaultNotASignal)
{
    // Standard output is a pipe whose reader is gone before the probe starts: the write fails
    // with 160 and the process ends with that status instead of being killed by SIGPIPE.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(ends[1], 1);
        ::execl(PROBE_PATH, PROBE_PATH, "stdout", "put=abc", "flush", "check", nullptr);
        ::_exit(127);
    }
    ::close(ends[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 160);
}

}  // namespace
