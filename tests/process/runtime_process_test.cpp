// The runtime's process frame, seen from outside: exit statuses, the report line and its
// location, and the Console's text on standard error when there is no terminal.
#include "process/hosts.h"
#include "support/processes.h"
#include "support/report.h"

#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <string>

namespace {

// Starts a small probe program with a list of steps as its arguments and checks its exit status,
// standard output and standard error. The parameterized tests build the command through the host,
// so the same expectations apply to each one; the plain tests use this path directly in shell
// lines that set a stack limit or close a descriptor. Reports are matched against a shared pattern
// whose groups are the number, the segment and the offset.
const std::string probe = PROBE_PATH;

// The rules of the process frame hold on every host; the probe is the host's own.
class ProcessFrameOnEveryHost : public ::testing::TestWithParam<Host> {
protected:
    Outcome probeWith(const std::vector<std::string>& steps) const
    {
        return run(GetParam().command(GetParam().probe, steps));
    }
};

INSTANTIATE_TEST_SUITE_P(Hosts, ProcessFrameOnEveryHost, ::testing::ValuesIn(testedHosts()), hostName);

// Where the program's image is placed: 0 for Linux's position-independent programs; a Windows
// program's image base, from its header.
unsigned long imageBase(const Host& host, const std::string& program)
{
    if (host.name != "Windows") return 0;
    Outcome base = shell("x86_64-w64-mingw32-objdump -p " + shellQuoted(program) + " | sed -n 's/^ImageBase[[:space:]]*//p'");
    // The value is hexadecimal without needing a prefix. If objdump fails or prints no base the
    // result is 0, so the computed address is then just the report's offset.
    return base.status == 0 && !base.out.empty() ? std::stoul(base.out, nullptr, 16) : 0;
}

TEST_P(ProcessFrameOnEveryHost, ExitStatusesAndReports)
{
    struct Case {
        std::vector<std::string> steps;
        int status;
        const char* reported;  // the report's number, or nothing
    } cases[] = {
        {{}, 0, nullptr},
        {{"halt=7"}, 7, nullptr},
        {{"halt=300"}, 44, nullptr},
        {{"halt=-1"}, 255, nullptr},
        {{"error=2"}, 2, "002"},
        {{"error=203"}, 203, "203"},
        {{"error=300"}, 44, "044"},
        {{"missing"}, 2, "002"},
        {{"close", "check"}, 103, "103"},
        {{"heap=0"}, 203, "203"},
        {{"heap=100000"}, 203, "203"},
        {{"badrelease"}, 204, "204"},
        {{"stack"}, 202, "202"},
        // A misspelt step fails the test that gives it, rather than passing as done.
        {{"hlat=7"}, 125, nullptr},
    };
    for (const Case& c : cases) {
        Outcome outcome = probeWith(c.steps);
        std::string what = c.steps.empty() ? "no steps" : c.steps[0];
        EXPECT_EQ(outcome.status, c.status) << what;
        if (c.reported == nullptr) {
            EXPECT_EQ(outcome.out, "") << what;
        } else {
            std::smatch match;
            ASSERT_TRUE(std::regex_match(outcome.out, match, reportForm())) << what << ": " << outcome.out;
            EXPECT_EQ(match[1], c.reported) << what;
        }
    }
}

// The line of the source that holds the marker.
int lineOf(const std::string& path, const std::string& marker)
{
    std::ifstream source(path);
    std::string line;
    for (int number = 1; std::getline(source, line); ++number)
        if (line.find(marker) != std::string::npos) return number;
    // No line holds the marker, or the file could not be read. The caller then looks for
    // "probe.cpp:-1", which fails its check.
    return -1;
}

TEST_P(ProcessFrameOnEveryHost, TheReportLocationIsStableAndNamesTheCall)
{
    const Host& host = GetParam();
    Outcome first = probeWith({"missing"});
    std::vector<std::string> padded = host.command(host.probe, {"missing"});
    // The larger environment takes room at the top of the stack and so moves the addresses below
    // it; a location that depended on them would differ from the first run's.
    padded.insert(padded.begin(), {"env", "SOME_PADDING=" + std::string(5000, 'p')});
    Outcome second = run(padded);
    Outcome third = probeWith({"say=longer-arguments-move-the-stack", "missing"});
    ASSERT_EQ(first.status, 2);
    EXPECT_EQ(first.out, second.out);
    EXPECT_EQ(first.out, third.out);

    std::smatch match;
    ASSERT_TRUE(std::regex_match(first.out, match, reportForm())) << first.out;
    unsigned long segment = std::stoul(match[2], nullptr, 16);
    unsigned long offset = std::stoul(match[3], nullptr, 16);
    char address[32];
    // The location is a segment and offset pair in hexadecimal, with 16 bytes to a segment step:
    // 0012:0004 would be 0x12 * 16 + 4 = 0x124. The image base is added because addr2line expects
    // addresses as the program file numbers them.
    std::snprintf(address, sizeof address, "0x%lx", imageBase(host, host.probe) + segment * 16 + offset);
    Outcome where = run({"addr2line", "-e", host.probe, address});
    ASSERT_EQ(where.status, 0);
    // The line is looked up in the source at run time, so edits to the probe that move the marked
    // call need no change here.
    int expectedLine = lineOf(PROBE_SOURCE, "report-here");
    EXPECT_NE(where.out.find("probe.cpp:" + std::to_string(expectedLine)), std::string::npos)
        << where.out;
}

TEST(ProcessFrame, TheStackTestCountsTheFrameItIsGiven)
{
    // Under a 128 KiB stack, with its 64 KiB reserve kept: a small frame fits, one of 65,000
    // bytes does not.
    struct Case {
        int frame;
        // Of 131,072 bytes, the reserve leaves 65,536. A frame of 65,000 would leave only 536 for
        // everything already on the stack, while one of 1,000 leaves ample room.
        int status;
    } cases[] = {{1000, 0}, {65000, 202}};
    for (const Case& c : cases) {
        Outcome outcome = shell("ulimit -s 128 && exec " + shellQuoted(probe) + " frame=" + std::to_string(c.frame));
        EXPECT_EQ(outcome.status, c.status) << "a frame of " << c.frame << " bytes: " << outcome.out;
        // Compares two truths, so a 202 status without its report fails, and so does the report
        // with another status.
        EXPECT_EQ(outcome.status == 202, reportedNumber(outcome.out) == "202") << outcome.out;
    }
}

TEST_P(ProcessFrameOnEveryHost, WithoutATerminalTheConsoleWritesItsBytesOnStandardError)
{
    Outcome outcome = probeWith({"say=hello", "bytes=0941071b08ff0a", "clear", "text=end"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "");
    // Only say adds a CR LF; bytes and text arrive unchanged, control characters and 0xff
    // included, and clear leaves no trace.
    EXPECT_EQ(outcome.err, "hello\r\n\tA\a\x1b\b\xff\nend");
}

TEST(ProcessFrame, AFileOpenedWithStandardOutputClosedDoesNotGetTheReport)
{
    Scratch scratch;
    // With descriptor 1 closed, the next file opened could be given that number, and a report
    // written to standard output would land in it. The data is flushed before the error, so the
    // file must hold exactly "data".
    Outcome outcome = shell(shellQuoted(probe) + " file=" + shellQuoted(scratch.path("out")) + " put=data flush error=7 >&-");
    EXPECT_EQ(outcome.status, 7);
    EXPECT_EQ(readFile(scratch.path("out")), "data");
}

TEST_P(ProcessFrameOnEveryHost, TheReportGoesToStandardOutputAndTheMessagesDoNot)
{
    Outcome outcome = probeWith({"say=before", "error=5"});
    EXPECT_EQ(outcome.status, 5);
    EXPECT_EQ(outcome.err, "before\r\n");
    EXPECT_TRUE(std::regex_match(outcome.out, reportForm())) << outcome.out;
}

}  // namespace
