// linemerge as a user runs it, without a terminal: every refusal with its message and status,
// the state of the output file, and the merged bytes.
#include "process/hosts.h"
#include "support/processes.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const std::string linemerge = LINEMERGE_PATH;
// Stands for an output file that does not exist, so that a table can tell it from one that was
// created and left empty.
constexpr const char* absent = "<absent>";

std::vector<std::string> repeat(int count, const std::string& word) { return std::vector<std::string>(std::size_t(count), word); }

// Concatenates lists of words, so a table can put the parameter it tests behind a row of others:
// out.txt, ten times "@s" and "-x" give twelve words, with "-x" as parameter 12.
std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> words;
    for (const auto& part : parts) words.insert(words.end(), part.begin(), part.end());
    return words;
}

// googletest makes a new fixture object for each test, so the scratch directory and its sources
// are fresh every time. The programs run in that directory, which is why the tables use bare file
// names.
class Linemerge : public ::testing::Test {
protected:
    // merge reads this member at each call; LinemergeOnEveryHost overwrites it with its parameter,
    // and plain TEST_F tests stay on Linux.
    Host host = linuxHost();

    void SetUp() override
    {
        // The line ends differ on purpose: CR LF, LF alone, CR alone, and files whose last line
        // has no end. The length 6 given for high.txt keeps its zero byte, at which a plain C
        // string would stop.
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
        return run(host.command(host.linemerge, parameters), {scratch.root, "", {}});
    }

    // Reads the file as the run left it, or gives absent when there is none; readFile is not
    // called for a missing path.
    std::string output(const std::string& name = "out.txt")
    {
        std::string path = scratch.path(name);
        return std::filesystem::exists(path) ? readFile(path) : absent;
    }

    Scratch scratch;
};

// The tables whose expectations hold on every host.
class LinemergeOnEveryHost : public Linemerge, public ::testing::WithParamInterface<Host> {
protected:
    void SetUp() override
    {
        host = GetParam();
        Linemerge::SetUp();
    }
};

// Without a Windows build the list holds Linux alone, and each test runs once. The names from
// hostName become part of the test names, where googletest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Hosts, LinemergeOnEveryHost, ::testing::ValuesIn(testedHosts()), hostName);

// One run and what it must leave behind. The message and the output are compared whole, so a stray
// space or a missing line end fails the case.
struct Case {
    std::vector<std::string> parameters;
    int status;
    std::string message;  // on the Console, here standard error
    std::string output;   // the bytes of out.txt, or absent
};

// The expected outputs show the order of the program's work: statuses 1 and 2 come before an
// output exists, while 3 to 6 come after it was created, so those leave an empty file and not an
// absent one.
TEST_P(LinemergeOnEveryHost, Refusals)
{
    // Ten sources fill parameters 2 to 11, so the next one is parameter 12 and its number has two
    // digits. It is also one source more than a pass takes, yet an illegal option, escape code or
    // string token there is still refused; Merges has the eleventh sources that are merely
    // ignored.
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
        // An empty file left by the case before would pass for one that this run created.
        std::filesystem::remove(scratch.path("out.txt"));
        Outcome outcome = merge(c.parameters);
        std::string what = testing::PrintToString(c.parameters);
        EXPECT_EQ(outcome.status, c.status) << what;
        EXPECT_EQ(outcome.err, c.message) << what;
        EXPECT_EQ(outcome.out, "") << what;
        EXPECT_EQ(output(), c.output) << what;
    }
}

// The first source is good and the second is missing. The old contents are gone and no line of
// crlf.txt was written, so the sources are checked after the output is emptied and before the
// first pass.
TEST_P(LinemergeOnEveryHost, ARefusalLeavesAnExistingOutputEmpty)
{
    writeFile(scratch.path("out.txt"), "old contents\r\n");
    Outcome outcome = merge({"out.txt", "crlf.txt", "missing.txt"});
    EXPECT_EQ(outcome.status, 5);
    EXPECT_EQ(output(), "");
}

// Passes go on until the longest file has ended; a file that ended earlier adds nothing, while
// codes and strings repeat. With three.txt, "@s" and five.txt, the fourth pass is therefore " f4".
// Sources without a file make a single pass, and so does an empty file. CR ends a line and LF
// alone does not: lf.txt is one line, "b1\nb2\n", put whole into the first pass. A Ctrl-Z ends the
// file, so z2 is not merged.
TEST_P(LinemergeOnEveryHost, Merges)
{
    // Fills the ten places of a pass. What follows is ignored with a message and status 0, even a
    // missing file or a bad code behind the eleventh source. The message starts with a space when
    // the eleventh source is a file name, and without one when it is an escape code. Repeated "-s"
    // words count as one, so nine codes and "-s -s w" also make ten.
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
        // A line is cut to 255 characters; a pass keeps every piece whole.
        {{"out.txt", "long.txt", "@n"}, 0, "", std::string(255, 'L') + "\r\nnext\r\n"},
        {{"out.txt", "long.txt"}, 0, "", std::string(255, 'L') + "next"},
        {{"out.txt", "long.txt", "long.txt", "@n"}, 0, "",
         std::string(510, 'L') + "\r\nnextnext\r\n"},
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
        // out.txt still holds the previous case's bytes, so the comparison also shows that a run
        // replaces them whole.
        Outcome outcome = merge(c.parameters);
        std::string what = testing::PrintToString(c.parameters);
        EXPECT_EQ(outcome.status, c.status) << what << outcome.out;
        EXPECT_EQ(outcome.err, c.message) << what;
        EXPECT_EQ(output(), c.output) << what;
    }
}

TEST_P(LinemergeOnEveryHost, ANameLongerThan255IsRefusedNotCut)
{
    // 300 characters; the first 255 would name the file "cut" below.
    std::filesystem::create_directory(scratch.path(std::string(200, 'p')));
    // The slash splits the 300 characters into parts of 200 and 99, since Linux file systems
    // commonly take no single name above 255 bytes. The cut name keeps the directory and 54 of the
    // letters q.
    std::string whole = std::string(200, 'p') + "/" + std::string(99, 'q');
    std::string cut = whole.substr(0, 255);
    writeFile(scratch.path(whole), "right\r\n");
    writeFile(scratch.path(cut), "wrong\r\n");

    // Both files exist here, so a program that cut the name would merge "wrong" and end with
    // status 0.
    Outcome source = merge({"out.txt", whole, "@n"});
    EXPECT_EQ(source.status, 5);
    EXPECT_EQ(source.err, "Illegal file in parameter list\r\n");

    // With both files gone the directory is empty, and an output created under the whole or the
    // cut name would show in the last check.
    std::filesystem::remove(scratch.path(cut));
    std::filesystem::remove(scratch.path(whole));
    Outcome output = merge({whole, "crlf.txt"});
    EXPECT_EQ(output.status, 2);
    EXPECT_EQ(output.err, "Error opening output file\r\n");
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path(std::string(200, 'p'))));
}

TEST_P(LinemergeOnEveryHost, ASourceThatIsTheOutputReadsItEmptied)
{
    writeFile(scratch.path("same.txt"), "line\r\n");
    // The output is emptied before the source is read, so the source has no lines left; the one
    // pass made consists of the "@n" alone.
    EXPECT_EQ(merge({"same.txt", "same.txt", "@n"}).status, 0);
    EXPECT_EQ(output("same.txt"), "\r\n");
}

TEST_P(LinemergeOnEveryHost, AConsoleOutputGoesToTheScreenNotStandardOutput)
{
    // In the output's place a word that starts with "-" stands for the screen, whatever follows
    // the dash. Even "-s" is no option there: crlf.txt after it is still read as a file.
    for (const char* first : {"-", "-s", "-anything"}) {
        Outcome outcome = merge({first, "crlf.txt", "@s", "-s", "=", "@s", "three.txt", "@n"});
        EXPECT_EQ(outcome.status, 0) << first;
        EXPECT_EQ(outcome.out, "") << first;
        EXPECT_EQ(outcome.err, "a1 = t1\r\na2 = t2\r\na3 = t3\r\n") << first;
    }
}

TEST_F(Linemerge, EveryPassReachesTheOutputWholeAsSoonAsItIsMade)
{
    // Both ends are FIFOs: the test feeds the source a line at a time and reads the output.
    std::string source = scratch.path("slow.fifo"), sink = scratch.path("out.fifo");
    ASSERT_EQ(::mkfifo(source.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(sink.c_str(), 0600), 0);
    pid_t child = ::fork();
    // The child starts a session of its own and so has no controlling terminal. Exit codes 126 and
    // 127 mark a failed chdir or exec and fail the status check at the end.
    if (child == 0) {
        ::setsid();
        if (::chdir(scratch.root.c_str()) != 0) ::_exit(126);
        ::execl(linemerge.c_str(), linemerge.c_str(), "out.fifo", "slow.fifo", "@t", "-s", "word", "@n", nullptr);
        ::_exit(127);
    }
    // Opening a FIFO waits for its other end. The program opens its output before its sources, so
    // the test must open them in that order too, or both would wait for ever.
    int reader = ::open(sink.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    int writer = ::open(source.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    // ASSERT_EQ needs a function that returns void, as this lambda does; a failure leaves the
    // lambda and not the test.
    auto send = [writer](const std::string& bytes) { ASSERT_EQ(::write(writer, bytes.data(), bytes.size()), ssize_t(bytes.size())); };
    // One read takes what is in the pipe: a pass handed over in pieces would show a piece.
    auto receive = [reader] {
        char buffer[8192];
        ssize_t got = ::read(reader, buffer, sizeof buffer);
        return std::string(buffer, std::size_t(got > 0 ? got : 0));
    };
    // Passes of 262 characters. A pass ends when the next line's first character shows that
    // the file goes on.
    std::string a(300, 'a'), b(300, 'b');
    send(a + "\r\nb");
    EXPECT_EQ(receive(), a.substr(0, 255) + "\tword\r\n");
    // The first b went out with the line before, so 299 more complete the line, and the l of
    // "last" releases its pass.
    send(b.substr(1) + "\r\nlast");
    EXPECT_EQ(receive(), b.substr(0, 255) + "\tword\r\n");
    ::close(writer);
    // Closing the writer gives the program its end of file, which ends the last line without a CR.
    EXPECT_EQ(receive(), "last\tword\r\n");
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(reader);
}

TEST_P(LinemergeOnEveryHost, APassKeepsEveryPieceWhole)
{
    // Lines of 300 characters are cut to 255 by the reader; the pass joins them all.
    auto line = [](char letter) { return std::string(300, letter) + "\r\n"; };
    writeFile(scratch.path("wide.txt"), line('w') + line('v'));
    // One character over the limit, the smallest line that is cut.
    writeFile(scratch.path("256.txt"), std::string(256, 'x') + "\r\n");
    // What is left of the two lines of wide.txt. A file named several times is read from its start
    // for each source, so a pass repeats the same piece.
    const std::string w(255, 'w'), v(255, 'v');
    const Case cases[] = {
        {{"out.txt", "256.txt", "@n"}, 0, "", std::string(255, 'x') + "\r\n"},
        {{"out.txt", "wide.txt", "@t", "wide.txt", "@n"}, 0, "", w + "\t" + w + "\r\n" + v + "\t" + v + "\r\n"},
        // Ten sources of 255 characters: the longest pass there is.
        {joined({{"out.txt"}, repeat(10, "wide.txt")}), 0, "", [&] {
             // Ten pieces of 255 make a pass of 2550 characters. No "@n" is among the sources, so
             // the two passes follow each other without a line end, 5100 characters in all.
             std::string both;
             for (const std::string& piece : {w, v}) for (int i = 0; i < 10; ++i) both += piece;
             return both;
         }()},
        {joined({{"out.txt"}, repeat(9, "wide.txt"), {"@n"}}), 0, "", [&] {
             // Here "@n" takes the tenth place, and a pass is 9 x 255 + 2 = 2297 characters.
             std::string both;
             for (const std::string& piece : {w, v}) {
                 for (int i = 0; i < 9; ++i) both += piece;
                 both += "\r\n";
             }
             return both;
         }()},
    };
    for (const Case& c : cases) {
        Outcome outcome = merge(c.parameters);
        std::string what = testing::PrintToString(c.parameters);
        EXPECT_EQ(outcome.status, c.status) << what;
        // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not thousands of
        // letters.
        EXPECT_TRUE(output() == c.output) << what << ": " << output().size() << " bytes, not " << c.output.size();
    }
}

TEST_F(Linemerge, EveryPassIsOneWrite)
{
    if (::system("command -v strace > /dev/null") != 0) GTEST_SKIP() << "strace is not installed";
    std::string bytes;
    // Lengths run from 100 to 247, so no line is cut, and a pass of three pieces has between 304
    // and 745 bytes. Output gathered in a larger buffer would need fewer than 50 writes.
    for (int index = 0; index < 50; ++index) bytes += std::string(100 + index * 3, char('a' + index % 26)) + "\r\n";
    writeFile(scratch.path("lines.txt"), bytes);
    Outcome outcome = shell("cd " + shellQuoted(scratch.root) + " && strace -qq -e trace=write -e signal=none -o trace.txt " +
                            shellQuoted(linemerge) + " out.txt lines.txt @t lines.txt @t lines.txt @n");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    std::string trace = readFile(scratch.path("trace.txt"));
    std::size_t writes = 0;
    // The merged text that strace quotes holds one repeated letter a line, so "write(" can be
    // found only in the calls themselves.
    for (std::size_t at = trace.find("write("); at != std::string::npos; at = trace.find("write(", at + 1)) ++writes;
    EXPECT_EQ(writes, 50u) << trace.substr(0, 2000);
}

TEST_F(Linemerge, AKillFromOutsideLeavesWholePassesOnly)
{
    // One source is a FIFO that the test feeds for as long as the merge reads it: the merge never
    // ends by itself, so a kill finds it in the middle whenever it comes. A pass is 9 x 255 + 2
    // characters, far more than one buffer.
    std::signal(SIGPIPE, SIG_IGN);
    std::string fifo = scratch.path("lines.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> words {linemerge, "out.txt", "lines.fifo"};
    // The FIFO, eight strings of 255 letters and "@n" are ten sources, the most a pass takes.
    for (int source = 0; source < 8; ++source) {
        words.emplace_back("-s");
        words.emplace_back(255, char('a' + source));
    }
    words.emplace_back("@n");
    const std::size_t passSize = 9 * 255 + 2;
    for (int round = 0; round < 8; ++round) {
        std::filesystem::remove(scratch.path("out.txt"));
        pid_t child = ::fork();
        if (child == 0) {
            if (::chdir(scratch.root.c_str()) != 0) ::_exit(126);
            // execv wants a null-terminated array of writable pointers. They point into words,
            // which must stay unchanged until the exec.
            std::vector<char*> argv;
            for (std::string& word : words) argv.push_back(word.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        // Waits until the child has opened the FIFO for reading.
        int writer = ::open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(writer, 0);
        std::thread feeder([writer] {
            std::string line = std::string(300, 'p') + "\r\n";
            // SIGPIPE is ignored above, so a write without a reader returns -1 and ends the loop;
            // otherwise the signal would end the test process.
            while (::write(writer, line.data(), line.size()) > 0) {}
        });
        // A different number of passes each round before the kill.
        std::size_t wanted = passSize * (1 + std::size_t(round) * 37);
        std::error_code ignored;
        // Until the file exists, file_size returns the largest value, which is not below wanted;
        // the error code, tested after the call has set it, keeps the loop waiting.
        while (std::filesystem::file_size(scratch.path("out.txt"), ignored) < wanted || ignored)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::kill(child, SIGTERM);
        int status = 0;
        ::waitpid(child, &status, 0);
        // The reader is gone: the feeder's next write fails and it ends.
        feeder.join();
        ::close(writer);
        // An ordinary exit would mean that the kill did not meet a running merge.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "round " << round;
        std::string kept = output();
        // Must stop the test on failure: the substr below needs at least two characters.
        ASSERT_GE(kept.size(), wanted);
        EXPECT_EQ(kept.size() % passSize, 0u) << "round " << round << ": " << kept.size() << " bytes";
        EXPECT_EQ(kept.substr(kept.size() - 2), "\r\n");
    }
}

TEST_F(Linemerge, OutputThatCannotTakeTheTextEndsWithItsError)
{
    // Each fault runs in a private drive; where none can be made, the reason is the skip's
    // message.
    if (!privateDriveRefusal().empty()) GTEST_SKIP() << privateDriveRefusal();
    // Lines of 200 characters; the merged text is far larger than the room given.
    std::string bytes, expected;
    // Lines have 201 to 204 characters, so none is cut and expected needs no shortening. The merge
    // comes to 819780 bytes, against a disk of 16k.
    for (int index = 0; index < 2000; ++index) {
        std::string line = std::to_string(index) + std::string(200, 'm');
        bytes += line + "\r\n";
        expected += line + "\t" + line + "\r\n";
    }
    writeFile(scratch.path("lines.txt"), bytes);
    std::string merge = shellQuoted(linemerge) + " OUT " + shellQuoted(scratch.path("lines.txt")) + " @t " +
                        shellQuoted(scratch.path("lines.txt")) + " @n";
    struct Fault {
        const char* what;
        std::string script;  // OUT is the output's name
        int status;
        bool keepsPrefix;
    } faults[] = {
        {"a full disk", "mkdir small && mount -t tmpfs -o size=16k tmpfs small && " + merge, 101, true},
        {"the file size limit", "ulimit -f 20 && " + merge, 101, true},
        {"a full device", merge, 160, false},
    };
    PrivateDrive drive;
    for (const Fault& f : faults) {
        // The full disk is mounted on small, so the output must lie there; the size limit works on
        // a file in the current directory, and /dev/full refuses writes by itself.
        std::string out = f.keepsPrefix ? (std::string(f.what) == "a full disk" ? "small/out.txt" : "out.txt") : "/dev/full";
        std::string script = std::regex_replace(f.script, std::regex("OUT"), out);
        // The file is copied out for the test to read. The program's status is saved first,
        // because cp would replace it in $?.
        if (f.keepsPrefix) script += "; status=$?; cp " + out + " \"$RESULTS/out.txt\"; exit $status";
        Outcome outcome = drive.run(script);
        EXPECT_EQ(outcome.status, f.status) << f.what << ": " << outcome.err;
        // rfind with position 0 tests the start of the text. Unlike a refusal, a runtime error is
        // reported on standard output.
        EXPECT_EQ(outcome.out.rfind("Runtime error " + std::to_string(f.status) + " at ", 0), 0u) << f.what << ": " << outcome.out;
        if (!f.keepsPrefix) continue;
        std::string kept = drive.result("out.txt");
        EXPECT_GT(kept.size(), 0u) << f.what;
        // A whole merge here would mean that the fault was not met.
        EXPECT_LT(kept.size(), expected.size()) << f.what;
        // The room may end in the middle of a pass, so what is kept need only be a beginning of
        // the merge, not a number of whole passes.
        EXPECT_TRUE(expected.compare(0, kept.size(), kept) == 0) << f.what << ": the file holds the merge's start";
    }
}

TEST_P(LinemergeOnEveryHost, ALargeInputMatchesAnIndependentMerge)
{
    // Three files of different lengths and line shapes, merged with separators.
    const std::size_t lengths[] = {300000, 200000, 250000};
    std::vector<std::vector<std::string>> lines(3);
    for (std::size_t file = 0; file < 3; ++file) {
        std::string bytes;
        for (std::size_t index = 0; index < lengths[file]; ++index) {
            // The number and the run of 0 to 36 letters vary the lines: in file 0, index 1 gives
            // "7919a" and index 37 a number alone.
            std::string line = std::to_string(index * 7919 % 100003) + std::string(index % 37, char('a' + file));
            if (index % 1000 == 999) line = std::string(260 + file, 'W');
            // Every thousandth line has 260 to 262 characters. It is written whole but remembered
            // cut to 255, as the program must merge it.
            lines[file].push_back(line.substr(0, 255));
            bytes += line + "\r\n";
        }
        writeFile(scratch.path("big" + std::to_string(file) + ".txt"), bytes);
    }
    std::string expected;
    for (std::size_t index = 0; index < lengths[0]; ++index) {
        std::string pass;
        for (std::size_t file = 0; file < 3; ++file) {
            // From index 200000 on, big1.txt has no lines left, but the tab after it still comes.
            if (index < lines[file].size()) pass += lines[file][index];
            pass += file < 2 ? "\t" : "\r\n";
        }
        expected += pass;
    }
    Outcome outcome = merge({"out.txt", "big0.txt", "@t", "big1.txt", "@t", "big2.txt", "@n"});
    EXPECT_EQ(outcome.status, 0);
    std::string merged = output();
    // The sizes are compared first, since the check of the contents prints neither text.
    EXPECT_EQ(merged.size(), expected.size());
    EXPECT_TRUE(merged == expected);
}

}  // namespace
