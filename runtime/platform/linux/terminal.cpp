// The text screen and the keyboard on Linux: the controlling terminal, reached through /dev/tty
// so that redirecting standard output never catches it, and Ctrl-C taken over as the break. The
// terminal's settings are left as the user has them, and nothing is read from it.
#include "runtime/platform/host.h"
#include "runtime/platform/linux/system_calls.h"
#include "runtime/platform/system.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <locale.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <wchar.h>

namespace platform {
namespace {

// The controlling terminal, or standard error when that is a terminal but not a controlling
// one; -1 without a terminal. Its settings are the user's: they are read, never changed.
int terminal = -1;

struct sigaction savedInterruptAction {};
bool breaksCaught = false;

bool echoesControlKeys()
{
    struct termios settings {};
    return terminal >= 0 && ::tcgetattr(terminal, &settings) == 0 && (settings.c_lflag & ECHO) != 0 &&
           (settings.c_lflag & ECHOCTL) != 0;
}

// The terminal's driver sends the signal from the kernel, kill -INT from a process: only the
// first kind was echoed by the terminal, and only when its settings echo control keys.
void noteBreak(int, siginfo_t* origin, void*)
{
    int savedErrno = errno;
    breakArrives(origin != nullptr && origin->si_code == SI_KERNEL && echoesControlKeys());
    errno = savedErrno;
}

// A process in the background of its terminal is stopped if it flushes the terminal's input.
bool inForeground() { return terminal >= 0 && ::tcgetpgrp(terminal) == ::getpgrp(); }

}  // namespace

bool openTerminal()
{
    if (terminal < 0) terminal = linuxHost::systemCalls.open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC, 0);
    // Without a controlling terminal, standard error may still be a terminal: the Console's
    // bytes must not act on it either.
    if (terminal < 0 && ::isatty(2)) terminal = 2;
    return terminal >= 0;
}

ScreenSize terminalSize()
{
    struct winsize size {};
    if (terminal >= 0 && ::ioctl(terminal, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0)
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

// The terminal places the characters itself: the cells are the Console's count, not needed here.
void screenPutCells(const char* utf8, std::size_t length, int) { emit(utf8, length); }
void screenCarriageReturn() { emit("\r", 1); }
void screenLineFeed() { emit("\033D", 2); }
void screenBackspace() { emit("\b", 1); }
void screenBell() { emit("\a", 1); }
void screenClear() { emit("\033[H\033[2J", 7); }

// The screen takes what it can; writing to it never fails.
void screenFlush()
{
    writeWhole(terminal, screenText, screenLength);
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

// The screen takes it only where that means no wait: a pipe whose reader has stopped, or a
// terminal whose output does not drain, would otherwise hold the process that must end now. The
// descriptor's description is shared with other processes, so it is asked, not made non-blocking;
// a pipe that has room takes a write this small whole.
void host::writeScreenAtOnce(const char* text, std::size_t length)
{
    int screen = terminal >= 0 ? terminal : 2;
    if (!linuxHost::isReady(screen, POLLOUT)) return;
    ssize_t ignored = linuxHost::retryInterrupted([&] { return linuxHost::systemCalls.write(screen, text, length); });
    (void)ignored;
}

// Ctrl-C only raises the flag. No restart: a read or an open that waits must end. A SIGINT that
// was ignored when the program started (a background job of a shell without job control, trap ''
// INT) is meant for the foreground, not for this process: it stays ignored, and no break comes.
void host::catchBreaks()
{
    if (!breaksCaught && (::sigaction(SIGINT, nullptr, &savedInterruptAction) != 0 ||
                          savedInterruptAction.sa_handler == SIG_IGN))
        return;
    struct sigaction onInterrupt {};
    onInterrupt.sa_sigaction = noteBreak;
    sigemptyset(&onInterrupt.sa_mask);
    onInterrupt.sa_flags = SA_SIGINFO;
    ::sigaction(SIGINT, &onInterrupt, nullptr);
    breaksCaught = true;
}

void host::releaseBreaks()
{
    if (breaksCaught) ::sigaction(SIGINT, &savedInterruptAction, nullptr);
    breaksCaught = false;
}

// Called in the break's handler: a wait armed for the break ends, back at its start.
void host::endWaitForBreak()
{
    if (!linuxHost::waitArmed) return;
    linuxHost::waitArmed = 0;
    siglongjmp(linuxHost::waitEscape, 1);
}

}  // namespace platform
