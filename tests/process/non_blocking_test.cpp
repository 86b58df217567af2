// Descriptors that someone else made non-blocking: O_NONBLOCK belongs to the open file
// description, which a program shares with whoever handed it over. A write that finds no room
// then answers EAGAIN; every text the programs write must still arrive, on every write path.
#include "support/processes.h"
#include "support/pty.h"
#include "support/report.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// True once the process waits in poll (for room, as it should) or has ended; the process is not
// reaped.
bool waitsOrEnded(pid_t child)
{
    for (int tries = 0; tries < 4000; ++tries) {
        siginfo_t information {};
        if (::waitid(P_PID, id_t(child), &information, WEXITED | WNOHANG | WNOWAIT) == 0 && information.si_pid == child)
            return true;
        std::string call = readFile("/proc/" + std::to_string(child) + "/syscall");
        for (long number : {long(SYS_ppoll),
#ifdef SYS_poll
                            long(SYS_poll)
#endif
             })
            if (call.rfind(std::to_string(number) + " ", 0) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Fills the descriptor, made non-blocking, until it takes no more; how much it took.
std::size_t fill(int descriptor)
{
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    std::string filler(4096, 'F');
    std::size_t filled = 0;
    for (ssize_t put; (put = ::write(descriptor, filler.data(), filler.size())) > 0;) filled += std::size_t(put);
    return filled;
}

struct Caught {
    int status = -1;
    std::string text;  // what reached the full descriptor after the filler
};

// Runs the command without a terminal, the descriptor (1 or 2) the write end of a pipe that is
// non-blocking and full when the program starts; the pipe is read only once the program waits.
Caught runWithFullPipe(const std::vector<std::string>& command, int descriptor, const std::string& directory)
{
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    std::size_t filled = fill(ends[1]);
    pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 3 - descriptor);
        ::dup2(ends[1], descriptor);
        if (::chdir(directory.c_str()) != 0) ::_exit(126);
        std::vector<char*> argv;
        for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(ends[1]);
    EXPECT_TRUE(waitsOrEnded(child));
    Caught caught;
    char buffer[65536];
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) != 0;)
        if (got > 0) caught.text.append(buffer, std::size_t(got));
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    caught.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    caught.text.erase(0, filled);
    return caught;
}

TEST(NonBlockingDescriptors, EveryWritePathWaitsForRoom)
{
    Scratch scratch;
    std::string lines, merged;
    for (int index = 0; index < 20000; ++index) {
        std::string line = "line-" + std::to_string(index);
        lines += line + "\r\n";
        merged += line + " x\r\n";
    }
    writeFile(scratch.path("a.txt"), lines);
    const std::string linemerge = LINEMERGE_PATH, dirtree = DIRTREE_PATH, probe = PROBE_PATH;
    struct Case {
        const char* what;
        std::vector<std::string> command;
        int descriptor;
        int status;
        std::string text;  // what the descriptor must get; a report is matched by its number
    } cases[] = {
        {"a stream on the standard output handle", {probe, "stdout", "fill=200000", "flush", "check"}, 1, 0, std::string(200000, 'x')},
        {"the Console without a terminal, on standard error", {linemerge, "-", "a.txt", "@s", "-s", "x", "@n"}, 2, 0, merged},
        {"a message, on standard error", {linemerge, "out.txt", "missing.txt"}, 2, 5, "Illegal file in parameter list\r\n"},
        {"the report, on standard output", {dirtree, "no-folder/x"}, 1, 3, "003"},
    };
    for (const Case& c : cases) {
        Caught caught = runWithFullPipe(c.command, c.descriptor, scratch.root);
        EXPECT_EQ(caught.status, c.status) << c.what;
        if (c.text.size() == 3)
            EXPECT_EQ(reportedNumber(caught.text), c.text) << c.what;
        else
            EXPECT_TRUE(caught.text == c.text) << c.what << ": " << caught.text.size() << " bytes of " << c.text.size();
    }
}

TEST(NonBlockingDescriptors, ATerminalThatIsStandardErrorGetsEveryPass)
{
    // Without a controlling terminal the Console writes to standard error, here a terminal whose
    // description is non-blocking and whose output is full until the program waits.
    Scratch scratch;
    std::string lines;
    for (int index = 0; index < 5000; ++index) lines += "pass-" + std::to_string(index) + "\r\n";
    writeFile(scratch.path("a.txt"), lines);
    Pty pty;
    std::size_t filled = fill(pty.slave);
    pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(pty.slave, 2);
        if (::chdir(scratch.root.c_str()) != 0) ::_exit(126);
        ::execl(LINEMERGE_PATH, LINEMERGE_PATH, "-", "a.txt", "@n", nullptr);
        ::_exit(127);
    }
    ASSERT_TRUE(waitsOrEnded(child));
    std::string shown;
    char buffer[65536];
    int status = 0;
    // Read until the program has ended and the terminal has nothing more.
    for (;;) {
        struct pollfd waiting {pty.master, POLLIN, 0};
        if (::poll(&waiting, 1, 100) > 0) {
            ssize_t got = ::read(pty.master, buffer, sizeof buffer);
            if (got > 0) shown.append(buffer, std::size_t(got));
            continue;
        }
        if (::waitpid(child, &status, WNOHANG) == child) break;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_GE(shown.size(), filled);
    std::size_t at = 0;
    for (int index = 0; index < 5000; ++index) {
        at = shown.find("pass-" + std::to_string(index), at);
        ASSERT_NE(at, std::string::npos) << "pass " << index << " did not reach the screen";
    }
}

}  // namespace
