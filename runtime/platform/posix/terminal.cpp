// The text screen and the keyboard on POSIX: the controlling terminal, reached through /dev/tty
// so that redirecting standard output never catches it, and Ctrl-C taken over as the break.
#include "runtime/platform/posix/notifications.h"
#include "runtime/platform/posix/system_calls.h"
#include "runtime/platform/system.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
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

// The controlling terminal, or standard error when that is a terminal but not a controlling
// one; -1 without a terminal.
int terminal = -1;

// Lock-free, so the signal handler may use it.
std::atomic<int>* breakFlag = nullptr;
static_assert(std::atomic<int>::is_always_lock_free);
struct sigaction savedInterruptAction {};

// The settings found at start, put back on every way out, signal handlers included.
struct termios savedSettings {};
volatile std::sig_atomic_t settingsChanged = 0;

// The cursor query timed out: its answer may still come, and must not reach the shell.
bool answerOutstanding = false;

constexpr int fatalSignals[] = {SIGTERM, SIGHUP, SIGQUIT};
struct sigaction savedFatalActions[std::size(fatalSignals)] {};
bool fatalSignalsTaken = false;

// How long the terminal has to answer the cursor query. Local terminals answer within a
// millisecond; this leaves room for a terminal at the other end of a slow network link.
constexpr int answerWait = 250;

void writeAll(int descriptor, const char* text, std::size_t length)
{
    while (length > 0) {
        ssize_t put = posix::retryInterrupted(posix::OnBreak::resume,
                                              [&] { return posix::systemCalls.write(descriptor, text, length); });
        if (put <= 0) return;  // the screen takes what it can; writing to it never fails
        text += put;
        length -= std::size_t(put);
    }
}

void putBackSettings()
{
    if (settingsChanged) ::tcsetattr(terminal, TCSANOW, &savedSettings);
}

// A second break while the first still waits for a Console write ends the process at once, as
// the system's Ctrl-C notification does: what was flushed is in the files, nothing more.
void endAtSecondBreak()
{
    static constexpr char caretC[] = "^C\r\n";
    ssize_t ignored = ::write(terminal >= 0 ? terminal : 2, caretC, sizeof caretC - 1);
    (void)ignored;
    putBackSettings();
    ::_exit(255);
}

void noteBreak(int)
{
    if (*breakFlag != 0) endAtSecondBreak();
    *breakFlag = 1;
}

// A signal that ends the process must not leave the terminal as the run had set it. Caught
// rather than left to the default, it also lets a write in progress finish whole.
void endBySignal(int signalNumber)
{
    putBackSettings();
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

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
    settingsChanged = 0;
}

std::size_t waitingInput()
{
    int count = 0;
    return ::ioctl(terminal, FIONREAD, &count) == 0 && count > 0 ? std::size_t(count) : 0;
}

// The length of a cursor report "ESC [ digits ; digits R" at the start of text, 0 for none;
// column gets its column.
std::size_t cursorReport(const char* text, std::size_t length, std::uint16_t& column)
{
    if (length < 6 || text[0] != '\033' || text[1] != '[') return 0;
    std::size_t index = 2;
    while (index < length && text[index] >= '0' && text[index] <= '9') ++index;
    if (index == 2 || index >= length || text[index] != ';') return 0;
    std::size_t digits = ++index;
    unsigned value = 0;
    while (index < length && text[index] >= '0' && text[index] <= '9' && value < 100000)
        value = value * 10 + unsigned(text[index++] - '0');
    if (index == digits || index >= length || text[index] != 'R' || value < 1) return 0;
    column = std::uint16_t(value - 1);
    return index + 1;
}

// A late answer to the cursor query is taken out of the input, so that the shell does not get
// it; whatever else was typed is put back where the terminal allows it.
void discardLateAnswer()
{
    if (!answerOutstanding || !inForeground()) return;
    answerOutstanding = false;
    struct termios quiet = savedSettings;
    quiet.c_lflag &= tcflag_t(~(ICANON | ECHO));
    quiet.c_cc[VMIN] = 0;
    quiet.c_cc[VTIME] = 0;
    if (::tcsetattr(terminal, TCSANOW, &quiet) != 0) return;
    char input[256];
    std::size_t length = 0;
    if (waitingInput() > 0) {
        ssize_t got = ::read(terminal, input, sizeof input);
        length = got > 0 ? std::size_t(got) : 0;
    }
    std::uint16_t ignored = 0;
    std::size_t answer = cursorReport(input, length, ignored);
    for (std::size_t index = answer; index < length; ++index) ::ioctl(terminal, TIOCSTI, &input[index]);
}

}  // namespace

bool openTerminal()
{
    if (terminal < 0) terminal = posix::systemCalls.open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC, 0);
    // Without a controlling terminal, standard error may still be a terminal: the Console's
    // bytes must not act on it either.
    if (terminal < 0 && ::isatty(2)) terminal = 2;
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
// ESC [ row ; column R, with echo and line editing off meanwhile. Keys typed ahead stay for
// whoever reads them next: with input waiting, nothing is asked.
std::uint16_t terminalCursorColumn()
{
    if (!inForeground() || !settingsChanged) return 0;
    struct termios quiet = savedSettings;
    quiet.c_lflag &= tcflag_t(~(ICANON | ECHO | ECHOCTL));
    quiet.c_lflag |= NOFLSH;
    quiet.c_cc[VMIN] = 0;
    quiet.c_cc[VTIME] = 0;
    if (::tcsetattr(terminal, TCSANOW, &quiet) != 0) return 0;
    std::uint16_t column = 0;
    if (waitingInput() == 0) {
        writeAll(terminal, "\033[6n", 4);
        char answer[32];
        std::size_t length = 0;
        bool complete = false;
        while (!complete && length < sizeof answer) {
            struct pollfd waiting {terminal, POLLIN, 0};
            // A break ends the wait; the break is acted on at the first Console write.
            if (::poll(&waiting, 1, answerWait) <= 0) break;
            ssize_t got = ::read(terminal, answer + length, sizeof answer - length);
            if (got <= 0) break;
            length += std::size_t(got);
            complete = cursorReport(answer, length, column) > 0;
        }
        answerOutstanding = !complete;
    }
    struct termios running = savedSettings;
    running.c_lflag &= tcflag_t(~ECHOCTL);
    running.c_lflag |= NOFLSH;
    ::tcsetattr(terminal, TCSANOW, &running);
    return column;
}

namespace {

// What goes to the terminal, collected so that a transfer is one write as a rule; handed over
// early when it fills. The screen's operations as VT sequences: a line feed is ESC D (index),
// which scrolls at the bottom row and keeps the column.
char screenText[1024];
std::size_t screenLength = 0;

void emit(const char* text, std::size_t length)
{
    if (screenLength + length > sizeof screenText) screenFlush();
    std::memcpy(screenText + screenLength, text, length);
    screenLength += length;
}

}  // namespace

void screenPutCells(const char* utf8, std::size_t length) { emit(utf8, length); }
void screenCarriageReturn() { emit("\r", 1); }
void screenLineFeed() { emit("\033D", 2); }
void screenBackspace() { emit("\b", 1); }
void screenBell() { emit("\a", 1); }
void screenClear() { emit("\033[H\033[2J", 7); }

void screenFlush()
{
    writeAll(terminal, screenText, screenLength);
    screenLength = 0;
}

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
void takeOverBreak(std::atomic<int>& flag)
{
    breakFlag = &flag;
    struct sigaction onInterrupt {};
    onInterrupt.sa_handler = noteBreak;
    sigemptyset(&onInterrupt.sa_mask);
    onInterrupt.sa_flags = 0;  // no restart: a read or an open that waits must end
    ::sigaction(SIGINT, &onInterrupt, &savedInterruptAction);

    struct termios settings {};
    if (inForeground() && ::tcgetattr(terminal, &settings) == 0) {
        savedSettings = settings;
        settings.c_lflag &= tcflag_t(~ECHOCTL);
        settings.c_lflag |= NOFLSH;
        settingsChanged = 1;
        if (::tcsetattr(terminal, TCSANOW, &settings) != 0) settingsChanged = 0;
    }
}

void giveBackBreak()
{
    if (breakFlag == nullptr) return;
    discardLateAnswer();
    restoreSettings();
    ::sigaction(SIGINT, &savedInterruptAction, nullptr);
    breakFlag = nullptr;
}

bool posix::breakArrived() { return breakFlag != nullptr && *breakFlag != 0; }

void posix::takeOverFatalSignals()
{
    if (fatalSignalsTaken) return;
    struct sigaction onFatal {};
    onFatal.sa_handler = endBySignal;
    sigemptyset(&onFatal.sa_mask);
    // A signal that the parent had ignored (nohup) stays ignored.
    for (std::size_t index = 0; index < std::size(fatalSignals); ++index)
        if (::sigaction(fatalSignals[index], nullptr, &savedFatalActions[index]) == 0 &&
            savedFatalActions[index].sa_handler != SIG_IGN)
            ::sigaction(fatalSignals[index], &onFatal, nullptr);
    fatalSignalsTaken = true;
}

void posix::giveBackFatalSignals()
{
    if (!fatalSignalsTaken) return;
    for (std::size_t index = 0; index < std::size(fatalSignals); ++index)
        ::sigaction(fatalSignals[index], &savedFatalActions[index], nullptr);
    fatalSignalsTaken = false;
}

}  // namespace platform
