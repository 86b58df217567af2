// The text screen and the keyboard on POSIX: the controlling terminal, reached through /dev/tty
// so that redirecting standard output never catches it, and Ctrl-C taken over as the break. The
// terminal's settings are left as the user has them, and nothing is read from it.
#include "runtime/platform/posix/notifications.h"
#include "runtime/platform/posix/system_calls.h"
#include "runtime/platform/system.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <locale.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <wchar.h>

namespace platform {
namespace {

// The controlling terminal, or standard error when that is a terminal but not a controlling
// one; -1 without a terminal. Its settings are the user's: they are read, never changed.
int terminal = -1;

// Lock-free, so the signal handler may use it.
std::atomic<int>* breakFlag = nullptr;
static_assert(std::atomic<int>::is_always_lock_free);
struct sigaction savedInterruptAction {};

// Set when a break came from the terminal's own key while its settings echo control keys: the
// terminal showed "^C" itself, and the Console does not show it again.
volatile std::sig_atomic_t breakEchoed = 0;

void writeAll(int descriptor, const char* text, std::size_t length)
{
    // The screen takes what it can; writing to it never fails.
    posix::writeEverything(descriptor, text, length);
}

bool echoesControlKeys()
{
    struct termios settings {};
    return terminal >= 0 && ::tcgetattr(terminal, &settings) == 0 && (settings.c_lflag & ECHO) != 0 &&
           (settings.c_lflag & ECHOCTL) != 0;
}

// A second break while the first still waits for a Console write ends the process at once, as
// the system's Ctrl-C notification does: what was flushed is in the files, nothing more.
void endAtSecondBreak(bool echoed)
{
    static constexpr char caretC[] = "^C\r\n";
    const char* shown = echoed ? caretC + 2 : caretC;
    posix::writeEverything(terminal >= 0 ? terminal : 2, shown, std::strlen(shown));
    ::_exit(255);
}

void noteBreak(int, siginfo_t* origin, void*)
{
    int savedErrno = errno;
    // The terminal's driver sends the signal from the kernel; kill -INT from a process.
    bool echoed = origin != nullptr && origin->si_code == SI_KERNEL && echoesControlKeys();
    if (*breakFlag != 0) endAtSecondBreak(echoed || breakEchoed);
    if (echoed) breakEchoed = 1;
    *breakFlag = 1;
    posix::escapeWait();
    errno = savedErrno;
}

// A process in the background of its terminal is stopped if it flushes the terminal's input.
bool inForeground() { return terminal >= 0 && ::tcgetpgrp(terminal) == ::getpgrp(); }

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

// The programs never ask the terminal where its cursor is: the answer would come through the
// same input as the user's keys. The Console's column starts at 0.
std::uint16_t terminalCursorColumn() { return 0; }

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

bool breakShownByScreen() { return breakEchoed != 0; }

// Ctrl-C only raises the flag. No restart: a read or an open that waits must end.
void takeOverBreak(std::atomic<int>& flag)
{
    breakFlag = &flag;
    breakEchoed = 0;
    struct sigaction onInterrupt {};
    onInterrupt.sa_sigaction = noteBreak;
    sigemptyset(&onInterrupt.sa_mask);
    onInterrupt.sa_flags = SA_SIGINFO;
    ::sigaction(SIGINT, &onInterrupt, &savedInterruptAction);
}

void giveBackBreak()
{
    if (breakFlag == nullptr) return;
    ::sigaction(SIGINT, &savedInterruptAction, nullptr);
    breakFlag = nullptr;
}

bool posix::breakArrived() { return breakFlag != nullptr && *breakFlag != 0; }

sigjmp_buf posix::waitEscape;
volatile std::sig_atomic_t posix::waitArmed = 0;

void posix::escapeWait()
{
    if (!waitArmed) return;
    waitArmed = 0;
    siglongjmp(waitEscape, 1);
}

// The handler's jump left the break blocked, as it is while its handler runs.
void posix::afterEscape()
{
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    ::pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
}

}  // namespace platform
