/*
 * Runs a shell command on the slave side of a pseudo-terminal and plays the terminal from the
 * master side. Keys go in through the master, and what the program prints is collected in one
 * growing buffer, but only while a wait is running. Reaping the child clears its id, so the
 * destructor leaves an ended child alone.
 */
#include "support/pty.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

Pty::Pty(int columns, int rows)
{
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) throw std::runtime_error("no pty");
    struct winsize size {};
    size.ws_col = std::uint16_t(columns);
    size.ws_row = std::uint16_t(rows);
    ::ioctl(master, TIOCSWINSZ, &size);
    // Holding the slave open keeps the terminal's settings and unread input alive after the
    // program has gone.
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) throw std::runtime_error("no pty slave");
}

Pty::~Pty()
{
    // A zero wait makes one check, which reaps a child that has already ended; one still running
    // is killed, then reaped.
    if (child > 0 && waitForExit(0) < 0) {
        ::kill(child, SIGKILL);
        waitForExit(5000);
    }
    ::close(slave);
    ::close(master);
}

void Pty::start(const std::string& command, const std::string& directory)
{
    std::string name = ::ptsname(master);
    child = ::fork();
    if (child == 0) {
        ::setsid();
        int terminal = ::open(name.c_str(), O_RDWR);
        ::ioctl(terminal, TIOCSCTTY, 0);
        ::dup2(terminal, 0);
        ::dup2(terminal, 1);
        ::dup2(terminal, 2);
        if (terminal > 2) ::close(terminal);
        // Ignored signals stay ignored across exec, so a test run started with SIGINT ignored
        // would otherwise pass that on.
        for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(signalNumber, SIG_DFL);
        if (!directory.empty() && ::chdir(directory.c_str()) != 0) ::_exit(126);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
        ::_exit(127);
    }
}

void Pty::type(const std::string& keys)
{
    if (::write(master, keys.data(), keys.size()) != ssize_t(keys.size())) throw std::runtime_error("typing failed");
}

bool Pty::waitForOutput(const std::string& text, int milliseconds)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        // The whole buffer is searched, so text split between two reads is found, and text that
        // came earlier matches at once.
        if (output.find(text) != std::string::npos) return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        struct pollfd waiting {master, POLLIN, 0};
        if (::poll(&waiting, 1, int(left < 50 ? left : 50)) > 0) {
            char buffer[4096];
            ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got > 0) output.append(buffer, std::size_t(got));
        }
    }
}

int Pty::waitForExit(int milliseconds, Draining draining)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        int status = 0;
        pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) {
            child = -1;
            // Exit status 3 gives 3; death by SIGTERM, signal 15, gives 143.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (done < 0 || std::chrono::steady_clock::now() >= until) return -1;
        // A program blocked on a full terminal cannot end, so this wait for text that is not
        // expected serves to read for 20 ms.
        if (draining == readingOutput)
            waitForOutput("\x01never", 20);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void Pty::takeAllOutput()
{
    const std::string mark = "\x01\x02taken";
    std::size_t from = output.size();
    if (::write(slave, mark.data(), mark.size()) != ssize_t(mark.size())) return;
    waitForOutput(mark);
    std::size_t at = output.find(mark, from);
    // Left in, the mark would satisfy the next call's wait at once.
    if (at != std::string::npos) output.erase(at, mark.size());
}

std::string Pty::leftInput()
{
    struct termios raw = settings();
    // Without ICANON an unfinished line can be read too, and with VMIN and VTIME zero the read
    // returns at once when nothing is left. The slave stays in this mode, so ask for settings()
    // before.
    raw.c_lflag &= tcflag_t(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(slave, TCSANOW, &raw);
    std::string input;
    char buffer[256];
    for (ssize_t got; (got = ::read(slave, buffer, sizeof buffer)) > 0;) input.append(buffer, std::size_t(got));
    return input;
}

struct termios Pty::settings() const
{
    struct termios current {};
    ::tcgetattr(slave, &current);
    return current;
}
