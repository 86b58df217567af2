// The text screen and the keyboard on POSIX: the controlling terminal, reached through /dev/tty
// so that redirecting standard output never catches it, and Ctrl-C taken over as the break.
#include "runtime/platform/posix/notifications.h"
#include "runtime/platform/system.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <iterator>
#include <locale.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <wchar.h>

namespace platform {
namespace {

int terminal = -1;

volatile std::sig_atomic_t* breakFlag = nullptr;
struct sigaction savedInterruptAction {};

// The settings found at start, put back on every way out that the process itself takes.
struct termios savedSettings {};
bool settingsChanged = false;

constexpr int fatalSignals[] = {SIGTERM, SIGHUP, SIGQUIT};
struct sigaction savedFatalActions[std::size(fatalSignals)] {};

void writeAll(int descriptor, const char* text, std::size_t length)
{
    while (length > 0) {
        ssize_t put = ::write(descriptor, text, length);
        if (put < 0) {
            if (errno == EINTR) continue;
            return;  // the screen takes what it can; writing to it never fails
        }
        text += put;
        length -= std::size_t(put);
    }
}

void noteBreak(int) { *breakFlag = 1; }

// A process in the background of its terminal is stopped if it changes the terminal's
// settings, so it leaves them alone and asks nothing.
bool inForeground() { return terminal >= 0 && ::tcgetpgrp(terminal) == ::getpgrp(); }

// With SIGTTOU ignored, the settings are put back even from the background.
void restoreSettings()
{
    if (!settingsChanged) return;
    struct sigaction ignore {}, saved {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGTTOU, &ignore, &saved);
    ::tcsetattr(terminal, TCSANOW, &savedSettings);
    ::sigaction(SIGTTOU, &saved, nullptr);
    settingsChanged = false;
}

// A signal that ends the process must not leave the terminal as the run had set it.
void restoreAndDie(int signalNumber)
{
    if (settingsChanged) ::tcsetattr(terminal, TCSANOW, &savedSettings);
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

}  // namespace

bool openTerminal()
{
    if (terminal < 0) terminal = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    return terminal >= 0;
}

ScreenSize terminalSize()
{
    struct winsize size {};
    if (terminal >= 0 && ::ioctl(terminal, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 &&
        size.ws_row > 0)
        return {size.ws_col, size.ws_row};
    return {80, 25};
}

// Asks the terminal where its cursor is (ESC [ 6 n) and waits a moment for the answer,
// ESC [ row ; column R, with echo and line editing off meanwhile.
std::uint16_t terminalCursorColumn()
{
    struct termios settings {};
    if (!inForeground() || ::tcgetattr(terminal, &settings) != 0) return 0;
    struct termios quiet = settings;
    quiet.c_lflag &= tcflag_t(~(ICANON | ECHO));
    quiet.c_cc[VMIN] = 0;
    quiet.c_cc[VTIME] = 0;
    if (::tcsetattr(terminal, TCSANOW, &quiet) != 0) return 0;
    writeAll(terminal, "\033[6n", 4);

    char answer[32];
    std::size_t length = 0;
    bool complete = false;
    while (!complete && length < sizeof answer) {
        struct pollfd waiting {terminal, POLLIN, 0};
        if (::poll(&waiting, 1, 500) <= 0) break;
        ssize_t got = ::read(terminal, answer + length, sizeof answer - length);
        if (got <= 0) break;
        for (ssize_t index = 0; index < got; ++index)
            if (answer[length + std::size_t(index)] == 'R') complete = true;
        length += std::size_t(got);
    }
    ::tcsetattr(terminal, TCSANOW, &settings);

    // Take the last "ESC [ digits ; digits R" in what arrived.
    std::uint16_t column = 0;
    for (std::size_t start = 0; start + 1 < length; ++start) {
        if (answer[start] != '\033' || answer[start + 1] != '[') continue;
        std::size_t index = start + 2;
        while (index < length && answer[index] >= '0' && answer[index] <= '9') ++index;
        if (index >= length || answer[index] != ';') continue;
        unsigned value = 0;
        std::size_t digits = ++index;
        while (index < length && answer[index] >= '0' && answer[index] <= '9')
            value = value * 10 + unsigned(answer[index++] - '0');
        if (index < length && answer[index] == 'R' && index > digits && value >= 1)
            column = std::uint16_t(value - 1);
    }
    return column;
}

void writeTerminal(const char* text, std::size_t length) { writeAll(terminal, text, length); }

// The C library's widths, in a UTF-8 locale of this thread's own: the process's locale is left
// as it is.
int characterCells(std::uint32_t codePoint)
{
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    if (utf8 == locale_t(0)) return 1;
    locale_t previous = ::uselocale(utf8);
    int cells = ::wcwidth(wchar_t(codePoint));
    ::uselocale(previous);
    return cells;
}

void discardTypeAhead()
{
    if (inForeground()) ::tcflush(terminal, TCIFLUSH);
}

void writeStandardError(const char* text, std::size_t length) { writeAll(2, text, length); }

// Ctrl-C only raises the flag. The terminal must not echo the key as "^C" of its own (the
// Console shows it once), nor drop the screen output that is still on its way.
void takeOverBreak(volatile std::sig_atomic_t& flag)
{
    breakFlag = &flag;
    struct sigaction onInterrupt {};
    onInterrupt.sa_handler = noteBreak;
    sigemptyset(&onInterrupt.sa_mask);
    onInterrupt.sa_flags = 0;  // no restart: a read that waits for input must end
    ::sigaction(SIGINT, &onInterrupt, &savedInterruptAction);

    struct termios settings {};
    if (inForeground() && ::tcgetattr(terminal, &settings) == 0) {
        savedSettings = settings;
        settings.c_lflag &= tcflag_t(~ECHOCTL);
        settings.c_lflag |= NOFLSH;
        if (::tcsetattr(terminal, TCSANOW, &settings) == 0) {
            settingsChanged = true;
            struct sigaction onFatal {};
            onFatal.sa_handler = restoreAndDie;
            sigemptyset(&onFatal.sa_mask);
            for (std::size_t index = 0; index < std::size(fatalSignals); ++index)
                ::sigaction(fatalSignals[index], &onFatal, &savedFatalActions[index]);
        }
    }
}

void giveBackBreak()
{
    if (breakFlag == nullptr) return;
    if (settingsChanged) {
        restoreSettings();
        for (std::size_t index = 0; index < std::size(fatalSignals); ++index)
            ::sigaction(fatalSignals[index], &savedFatalActions[index], nullptr);
    }
    ::sigaction(SIGINT, &savedInterruptAction, nullptr);
    breakFlag = nullptr;
}

bool posix::breakArrived() { return breakFlag != nullptr && *breakFlag != 0; }

}  // namespace platform
