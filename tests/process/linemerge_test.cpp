// linemerge as a user runs it, without a terminal: every refusal with its message and status,
// the state of the output file, and the merged bytes.
#include "support/processes.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const std::string linemerge = LINEMERGE_PATH;
constexpr const char* absent = "<absent>";

std::vector<std::string> repeat(int count, const std::string& word) { return std::vector<std::string>(std::size_t(count), word); }

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> words;
    for (const auto& part : parts) words.insert(words.end(), part.begin(), part.end());
    return words;
}

class Linemerge : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::pair<const char*, std::string> fixtures[] = {
            {"crlf.txt", "a1\r\na2\r\na3\r\n"},
            {"lf.txt", "b1\nb2\n"},
            {"cr.txt", "c1\rc2\rc3"},
            {"ctrlz.txt", "z1\r\n\x1az2\r\n"},
            {"ctrlz-first.txt", "\x1az1\r\n"},
            {"empty.txt", ""},
            {"long.txt", std::string(300, 'L') + "\r\nnext\r\n"},
            {"high.txt", std::string("\x80\xff\0x\r\n", 6)},
            {"three.txt", "t1\r\nt2\r\nt3"},
            {"five.txt", "f1\r\nf2\r\nf3\r\nf4\r\nf5\r\n"},
            {"blank-end.txt", "x\r\n\r\n"},
        };
        for (const auto& [name, bytes] : fixtures) writeFile(scratch.path(name), bytes);
    }

    Outcome merge(const std::vector<std::string>& parameters)
    {
        std::vector<std::string> command {linemerge};
        command.insert(command.end(), parameters.begin(), parameters.end());
        return run(command, {scratch.root, ""});
    }

    std::string output(const std::string& name = "out.txt")
    {
        std::string path = scratch.path(name);
        return std::filesystem::exists(path) ? readFile(path) : absent;
    }

    Scratch scratch;
};

struct Case {
    std::vector<std::string> parameters;
    int status;
    std::string message;  // on the Console, here standard error
    std::string output;   // the bytes of out.txt, or absent
};

TEST_F(Linemerge, Refusals)
{
    const std::vector<std::string> ten = repeat(10, "@s");
    const Case cases[] = {
        {{}, 1, "Not enough parameters given. Program aborting\r\n", absent},
        {{"out.txt"}, 1, "Not enough parameters given. Program aborting\r\n", absent},
        {{"no-such-directory/out.txt", "crlf.txt"}, 2, "Error opening output file\r\n", absent},
        {{"out.txt", "-"}, 3, "Parameter 2 is illegal\r\n", ""},
        {{"out.txt", "crlf.txt", "-sx"}, 3, "Parameter 3 is illegal\r\n", ""},
        {{"out.txt", "-x", "missing.txt"}, 3, "Parameter 2 is illegal\r\n", ""},
        {{"out.txt", "-s", "-t"}, 3, "Parameter 3 is illegal\r\n", ""},
        {{"out.txt", "@x"}, 4, "Illegal escape code parameter 2\r\n", ""},
        {{"out.txt", "crlf.txt", "@"}, 4, "Illegal escape code parameter 3\r\n", ""},
        {{"out.txt", "@nn"}, 4, "Illegal escape code parameter 2\r\n", ""},
        {{"out.txt", "-s", "@n"}, 6, "Illegal string token\r\n", ""},
        {{"out.txt", "-s", "@x"}, 6, "Illegal string token\r\n", ""},
        {{"out.txt", "-s", "@"}, 6, "Illegal string token\r\n", ""},
        {{"out.txt", "crlf.txt", "missing.txt"}, 5, "Illegal file in parameter list\r\n", ""},
        {{"out.txt", "no-such-directory/x.txt"}, 5, "Illegal file in parameter list\r\n", ""},
        {{"out.txt", "."}, 5, "Illegal file in parameter list\r\n", ""},
        {joined({{"out.txt"}, ten, {"-x"}}), 3, "Parameter 12 is illegal\r\n", ""},
        {joined({{"out.txt"}, ten, {"@q"}}), 4, "Illegal escape code parameter 12\r\n", ""},
        {joined({{"out.txt"}, ten, {"-s", "@n"}}), 6, "Illegal string token\r\n", ""},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(scratch.path("out.txt"));
        Outcome outcome = merge(c.parameters);
        std::string what = testing::PrintToString(c.parameters);
        EXPECT_EQ(outcome.status, c.status) << what;
        EXPECT_EQ(outcome.err, c.message) << what;
        EXPECT_EQ(outcome.out, "") << what;
        EXPECT_EQ(output(), c.output) << what;
    }
}

TEST_F(Linemerge, ARefusalLeavesAnExistingOutputEmpty)
{
    writeFile(scratch.path("out.txt"), "old contents\r\n");
    Outcome outcome = merge({"out.txt", "crlf.txt", "missing.txt"});
    EXPECT_EQ(outcome.status, 5);
    EXPECT_EQ(output(), "");
}

TEST_F(Linemerge, Merges)
{
    const std::vector<std::string> ten = repeat(10, "@s");
    const Case cases[] = {
        {{"out.txt", "crlf.txt", "@t", "three.txt", "@n"}, 0, "", "a1\tt1\r\na2\tt2\r\na3\tt3\r\n"},
        {{"out.txt", "three.txt", "@s", "five.txt", "@n"}, 0, "",
         "t1 f1\r\nt2 f2\r\nt3 f3\r\n f4\r\n f5\r\n"},
        {{"out.txt", "three.txt"}, 0, "", "t1t2t3"},
        {{"out.txt", "-s"}, 0, "", ""},
        {{"out.txt", "-s", "abc", "@s", "-s", "def", "@n"}, 0, "", "abc def\r\n"},
        {{"out.txt", "-s", "-s", "word", "@n"}, 0, "", "word\r\n"},
        {{"out.txt", "-S", "crlf.txt", "@n"}, 0, "", "crlf.txt\r\n"},
        {{"out.txt", "@n", "@N", "@s", "@S", "@t", "@T", "@c", "@C", "@@", "@-"}, 0, "",
         "\r\n\r\n  \t\t\x1b\x1b@-"},
        {{"out.txt", "empty.txt", "@n"}, 0, "", "\r\n"},
        {{"out.txt", "ctrlz.txt", "@n"}, 0, "", "z1\r\n"},
        {{"out.txt", "ctrlz-first.txt", "-s", "x"}, 0, "", "x"},
        {{"out.txt", "blank-end.txt", "@n"}, 0, "", "x\r\n\r\n"},
        {{"out.txt", "lf.txt", "@n", "crlf.txt", "@n"}, 0, "", "b1\nb2\n\r\na1\r\n\r\na2\r\n\r\na3\r\n"},
        {{"out.txt", "cr.txt", "@n"}, 0, "", "c1\r\nc2\r\nc3\r\n"},
        // 255 characters fill the pass: its line end is cut off.
        {{"out.txt", "long.txt", "@n"}, 0, "", std::string(255, 'L') + "next\r\n"},
        {{"out.txt", "long.txt"}, 0, "", std::string(255, 'L') + "next"},
        {{"out.txt", "long.txt", "long.txt", "@n"}, 0, "", std::string(255, 'L') + "nextnext\r\n"},
        {{"out.txt", "high.txt", "@n"}, 0, "", std::string("\x80\xff\0x\r\n", 6)},
        {{"out.txt", "three.txt", "@s", "three.txt", "@n"}, 0, "", "t1 t1\r\nt2 t2\r\nt3 t3\r\n"},
        {{"out.txt", "-s", "trailing", "-s"}, 0, "", "trailing"},
        {joined({{"out.txt"}, ten, {"missing.txt", "-x"}}), 0,
         " Too many sources. rest ignored\r\n", std::string(10, ' ')},
        {joined({{"out.txt"}, ten, {"@t", "@q"}}), 0,
         "Too many sources. rest ignored\r\n", std::string(10, ' ')},
        {joined({{"out.txt"}, repeat(9, "@s"), {"-s", "-s", "w", "x"}}), 0,
         " Too many sources. rest ignored\r\n", std::string(9, ' ') + "w"},
    };
    for (const Case& c : cases) {
        Outcome outcome = merge(c.parameters);
        std::string what = testing::PrintToString(c.parameters);
        EXPECT_EQ(outcome.status, c.status) << what << outcome.out;
        EXPECT_EQ(outcome.err, c.message) << what;
        EXPECT_EQ(output(), c.output) << what;
    }
}

TEST_F(Linemerge, ANameLongerThan255IsRefusedNotCut)
{
    // 300 characters; the first 255 would name the file "cut" below.
    std::filesystem::create_directory(scratch.path(std::string(200, 'p')));
    std::string whole = std::string(200, 'p') + "/" + std::string(99, 'q');
    std::string cut = whole.substr(0, 255);
    writeFile(scratch.path(whole), "right\r\n");
    writeFile(scratch.path(cut), "wrong\r\n");

    Outcome source = merge({"out.txt", whole, "@n"});
    EXPECT_EQ(source.status, 5);
    EXPECT_EQ(source.err, "Illegal file in parameter list\r\n");

    std::filesystem::remove(scratch.path(cut));
    std::filesystem::remove(scratch.path(whole));
    Outcome output = merge({whole, "crlf.txt"});
    EXPECT_EQ(output.status, 2);
    EXPECT_EQ(output.err, "Error opening output file\r\n");
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path(std::string(200, 'p'))));
}

TEST_F(Linemerge, ASourceThatIsTheOutputReadsItEmptied)
{
    writeFile(scratch.path("same.txt"), "line\r\n");
    EXPECT_EQ(merge({"same.txt", "same.txt", "@n"}).status, 0);
    EXPECT_EQ(output("same.txt"), "\r\n");
}

TEST_F(Linemerge, AConsoleOutputGoesToTheScreenNotStandardOutput)
{
    for (const char* first : {"-", "-s", "-anything"}) {
        Outcome outcome = merge({first, "crlf.txt", "@s", "-s", "=", "@s", "three.txt", "@n"});
        EXPECT_EQ(outcome.status, 0) << first;
        EXPECT_EQ(outcome.out, "") << first;
        EXPECT_EQ(outcome.err, "a1 = t1\r\na2 = t2\r\na3 = t3\r\n") << first;
    }
}

TEST_F(Linemerge, EveryPassIsInTheFileAsSoonAsItIsMade)
{
    std::string fifo = scratch.path("slow.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        if (::chdir(scratch.root.c_str()) != 0) ::_exit(126);
        ::execl(linemerge.c_str(), linemerge.c_str(), "out.txt", "slow.fifo", "@n", nullptr);
        ::_exit(127);
    }
    int writer = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    auto send = [writer](const std::string& bytes) { ASSERT_EQ(::write(writer, bytes.data(), bytes.size()), ssize_t(bytes.size())); };
    auto waitFor = [this](const std::string& expected) {
        for (int tries = 0; tries < 500 && output() != expected; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return output();
    };
    // A pass ends when the next line's first character shows that the file goes on.
    send("one\r\nt");
    EXPECT_EQ(waitFor("one\r\n"), "one\r\n");
    send("wo\r\nthree");
    EXPECT_EQ(waitFor("one\r\ntwo\r\n"), "one\r\ntwo\r\n");
    ::close(writer);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(output(), "one\r\ntwo\r\nthree\r\n");
}

TEST_F(Linemerge, ALargeInputMatchesAnIndependentMerge)
{
    // Three files of different lengths and line shapes, merged with separators.
    const std::size_t lengths[] = {300000, 200000, 250000};
    std::vector<std::vector<std::string>> lines(3);
    for (std::size_t file = 0; file < 3; ++file) {
        std::string bytes;
        for (std::size_t index = 0; index < lengths[file]; ++index) {
            std::string line = std::to_string(index * 7919 % 100003) + std::string(index % 37, char('a' + file));
            if (index % 1000 == 999) line = std::string(260 + file, 'W');
            lines[file].push_back(line.substr(0, 255));
            bytes += line + "\r\n";
        }
        writeFile(scratch.path("big" + std::to_string(file) + ".txt"), bytes);
    }
    std::string expected;
    for (std::size_t index = 0; index < lengths[0]; ++index) {
        std::string pass;
        for (std::size_t file = 0; file < 3; ++file) {
            if (index < lines[file].size()) pass += lines[file][index];
            pass += file < 2 ? "\t" : "\r\n";
        }
        expected += pass.substr(0, 255);
    }
    Outcome outcome = merge({"out.txt", "big0.txt", "@t", "big1.txt", "@t", "big2.txt", "@n"});
    EXPECT_EQ(outcome.status, 0);
    std::string merged = output();
    EXPECT_EQ(merged.size(), expected.size());
    EXPECT_TRUE(merged == expected);
}

}  // namespace
