// A real terminal of fixed size for the process-level tests: a detached tmux session with the
// command as the only thing in its one pane.
#pragma once

#include <string>

struct Terminal {
    Terminal(int columns, int rows, const std::string& command, const std::string& directory = "");
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Waits for the command to end; its exit status (128 + the signal that killed it), or -1
    // when it did not end in time. The time only catches a hang, below the test's own timeout:
    // a program under Wine on a loaded machine took more than 20 s to show its first line.
    int waitForExit(int milliseconds = 90000);
    // Waits until the screen shows text; the same bound.
    bool waitForText(const std::string& text, int milliseconds = 90000);
    // The screen's rows, each without trailing blanks, joined by "\n"; trailing empty rows
    // are dropped.
    std::string screen();
    int cursorColumn();
    int cursorRow();
    void sendKeys(const std::string& keys);
    // A pane format such as "#{pane_title}" or "#{alternate_on}".
    std::string paneValue(const std::string& format);

    std::string socket;
    std::string configuration;
    std::string statusFile;
    std::string releaseFile;  // made once the test has seen all the command's output
};
