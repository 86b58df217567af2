#include "support/terminal.h"

#include "support/processes.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace {

std::string tmux(const std::string& socket, const std::string& configuration, const std::string& arguments)
{
    // No TMUX variable: the test may itself run inside tmux.
    Outcome outcome = shell("unset TMUX; tmux -L " + socket + " -f " + shellQuoted(configuration) + " " + arguments);
    return outcome.out;
}

int sessionNumber = 0;

// The pane's path that the shell sets after the command, and the bytes that set it.
const std::string endPath = "file://terminal-test/ended";
const std::string endMark = "\\033]7;" + endPath + "\\007";

}  // namespace

Terminal::Terminal(int columns, int rows, const std::string& command, const std::string& directory)
{
    socket = "test-" + std::to_string(::getpid()) + "-" + std::to_string(++sessionNumber);
    configuration = "/tmp/" + socket + ".conf";
    statusFile = "/tmp/" + socket + ".status";
    releaseFile = "/tmp/" + socket + ".release";
    writeFile(configuration,
              "set -g remain-on-exit on\nset -g status off\nset -g default-shell /bin/sh\n"
              "set -g remain-on-exit-format \"\"\nset -g history-limit 0\n");
    std::string start = directory.empty() ? "" : "-c " + shellQuoted(directory) + " ";
    // tmux does not always learn a pane's exit status, so the shell that runs the command
    // writes it down. tmux reads a pane's output on its own time, and a pane whose process has
    // ended may lose what it had not read yet: so the shell then sets the pane's path (OSC 7) to
    // a mark, and stays until the test, having seen the mark, releases it. tmux reads in order:
    // once it shows the mark it has shown everything before. The shell's trap makes a break
    // reach the command alone; the command still gets the default handling of the signal.
    std::string wrapped = "trap : INT; " + command + "\necho $? > " + shellQuoted(statusFile) + "; printf '" +
                          endMark + "'; until [ -e " + shellQuoted(releaseFile) + " ]; do sleep 0.02; done";
    tmux(socket, configuration,
         "new-session -d -s main " + start + "-x " + std::to_string(columns) + " -y " +
             std::to_string(rows) + " " + shellQuoted(wrapped));
}

Terminal::~Terminal()
{
    tmux(socket, configuration, "kill-server");
    std::remove(configuration.c_str());
    std::remove(statusFile.c_str());
    std::remove(releaseFile.c_str());
}

int Terminal::waitForExit(int milliseconds)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < until) {
        std::string status = readFile(statusFile);
        if (!status.empty() && status.back() == '\n' && paneValue("#{pane_path}") == endPath) {
            writeFile(releaseFile, "");
            if (paneValue("#{pane_dead}") == "1") return std::stoi(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

bool Terminal::waitForText(const std::string& text, int milliseconds)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < until) {
        if (screen().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string Terminal::screen()
{
    std::string text = tmux(socket, configuration, "capture-pane -p -t main");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

int Terminal::cursorColumn() { return std::stoi(tmux(socket, configuration, "display -p -t main '#{cursor_x}'")); }

int Terminal::cursorRow() { return std::stoi(tmux(socket, configuration, "display -p -t main '#{cursor_y}'")); }

void Terminal::sendKeys(const std::string& keys) { tmux(socket, configuration, "send-keys -t main " + keys); }

std::string Terminal::paneValue(const std::string& format)
{
    std::string value = tmux(socket, configuration, "display -p -t main " + shellQuoted(format));
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
}
