// A pseudo-terminal that the test drives itself, for what tmux cannot do: a terminal that
// answers the cursor query late or never, keys typed before the program starts, and what is
// left in the terminal's input for the next reader.
#pragma once

#include <string>
#include <sys/types.h>
#include <termios.h>

struct Pty {
    Pty(int columns = 80, int rows = 24);
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // Runs the command with sh, the terminal as its controlling terminal; use exec so that the
    // program itself is the child.
    void start(const std::string& command, const std::string& directory = "");
    void type(const std::string& keys);
    // Waits until the terminal has been sent text; everything sent so far is in output.
    bool waitForOutput(const std::string& text, int milliseconds = hangGuard);
    // The exit status, 128 + the signal that ended the process, or -1 when it did not end.
    // Meanwhile the terminal's output is read, unless it is left for a terminal that does not
    // drain.
    // The default bound only keeps a program that never ends from holding the suite, below the
    // test's own timeout: a loaded machine kept a program under Wine from its first line for
    // more than 20 s.
    enum Draining { readingOutput, leavingOutput };
    static constexpr int hangGuard = 90000;
    int waitForExit(int milliseconds = hangGuard, Draining draining = readingOutput);
    // Takes all the program wrote before now into output: a mark the test writes on the
    // terminal after it comes after all of that, so the wait is for the mark, not for a time.
    void takeAllOutput();
    // What is waiting in the terminal's input, taken by the test as the next reader would.
    std::string leftInput();
    struct termios settings() const;

    int master = -1;
    int slave = -1;  // the test's own, for the settings and the input left over
    pid_t child = -1;
    std::string output;
};
