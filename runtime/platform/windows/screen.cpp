// The text screen on Windows: the process's console screen buffer (CONOUT$), so that
// redirecting standard output never catches it. Output processing and wrapping are off while
// the program runs: the layer places every character itself, and a control code never acts.
#include "runtime/platform/host.h"
#include "runtime/platform/windows/breaks.h"
#include "runtime/platform/windows/wide_text.h"

#include <windows.h>

namespace platform {
namespace {

HANDLE screen = INVALID_HANDLE_VALUE;
HANDLE keyboard = INVALID_HANDLE_VALUE;
DWORD savedScreenMode = 0;
bool screenModeChanged = false;

SMALL_RECT window {0, 0, 79, 24};
COORD bufferSize {80, 25};
WORD textAttribute = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;

// Where the layer has put the cursor, and where the console's own cursor is: they part while
// a transfer goes on, and meet at screenFlush. Between transfers others may write to the
// console (it echoes what is typed for a read): each transfer starts from the console's cursor.
COORD cursor {0, 0};
COORD consoleCursor {0, 0};
bool transferStarted = false;

// Characters waiting to be written from runStart on, in one WriteConsoleW.
wchar_t run[2048];
DWORD runLength = 0;
COORD runStart {0, 0};

bool same(COORD one, COORD other) { return one.X == other.X && one.Y == other.Y; }

void placeConsoleCursor(COORD position)
{
    if (same(position, consoleCursor)) return;
    ::SetConsoleCursorPosition(screen, position);
    consoleCursor = position;
}

// The window and the cursor as the console has them now.
void takeConsoleState(const CONSOLE_SCREEN_BUFFER_INFO& information)
{
    window = information.srWindow;
    bufferSize = information.dwSize;
    cursor = consoleCursor = information.dwCursorPosition;
}

void startTransfer()
{
    if (transferStarted) return;
    transferStarted = true;
    CONSOLE_SCREEN_BUFFER_INFO information {};
    if (::GetConsoleScreenBufferInfo(screen, &information)) takeConsoleState(information);
}

void writeRun()
{
    if (runLength == 0) return;
    placeConsoleCursor(runStart);
    DWORD written = 0;
    ::WriteConsoleW(screen, run, runLength, &written, nullptr);
    runLength = 0;
    // Without wrapping the console's cursor stops at the buffer's last column, as this one does.
    consoleCursor = cursor;
}

void moveRight(int cells)
{
    int column = cursor.X + cells;
    if (column > bufferSize.X - 1) column = bufferSize.X - 1;
    cursor.X = SHORT(column);
}

// A crash is a way out too: the console's modes are put back before the system ends the process.
LONG WINAPI putBackOnCrash(EXCEPTION_POINTERS*)
{
    windowsHost::putBackConsoleModes();
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

bool openTerminal()
{
    if (screen == INVALID_HANDLE_VALUE)
        screen = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO information {};
    if (screen == INVALID_HANDLE_VALUE || !::GetConsoleScreenBufferInfo(screen, &information)) {
        if (screen != INVALID_HANDLE_VALUE) ::CloseHandle(screen);
        screen = INVALID_HANDLE_VALUE;
        return false;
    }
    takeConsoleState(information);
    textAttribute = information.wAttributes;
    transferStarted = false;
    if (!screenModeChanged && ::GetConsoleMode(screen, &savedScreenMode)) {
        DWORD placed = savedScreenMode & ~DWORD(ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT);
        screenModeChanged = ::SetConsoleMode(screen, placed) != 0;
        if (screenModeChanged) ::SetUnhandledExceptionFilter(putBackOnCrash);
    }
    if (keyboard == INVALID_HANDLE_VALUE)
        keyboard = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    return true;
}

void windowsHost::putBackConsoleModes()
{
    if (screenModeChanged) ::SetConsoleMode(screen, savedScreenMode);
    screenModeChanged = false;
}

ScreenSize terminalSize()
{
    if (screen == INVALID_HANDLE_VALUE) return {80, 25};
    return {std::uint16_t(window.Right - window.Left + 1), std::uint16_t(window.Bottom - window.Top + 1)};
}

// Exact: the console keeps the cursor itself, nothing has to be asked and waited for.
std::uint16_t terminalCursorColumn()
{
    if (screen == INVALID_HANDLE_VALUE || cursor.X < window.Left) return 0;
    return std::uint16_t(cursor.X - window.Left);
}

// The Console decided how many cells the characters take.
void screenPutCells(const char* utf8, std::size_t length, int cells)
{
    startTransfer();
    if (runLength == 0) runStart = cursor;
    if (runLength + length + 1 > sizeof run / sizeof run[0]) {
        writeRun();
        runStart = cursor;
    }
    runLength += DWORD(windowsHost::toUtf16(utf8, length, run + runLength, sizeof run / sizeof run[0] - runLength));
    moveRight(cells);
}

void screenCarriageReturn()
{
    startTransfer();
    writeRun();
    cursor.X = window.Left;
}

// At the bottom row the window's contents move up one row, as the old screen's did; the row
// that comes in is blank in the text's attribute.
void screenLineFeed()
{
    startTransfer();
    writeRun();
    if (cursor.Y < window.Bottom) {
        ++cursor.Y;
        return;
    }
    SMALL_RECT moved {window.Left, SHORT(window.Top + 1), window.Right, window.Bottom};
    CHAR_INFO blank {};
    blank.Char.UnicodeChar = L' ';
    blank.Attributes = textAttribute;
    ::ScrollConsoleScreenBufferW(screen, &moved, &window, COORD {window.Left, window.Top}, &blank);
}

void screenBackspace()
{
    startTransfer();
    writeRun();
    if (cursor.X > window.Left) --cursor.X;
}

// The bell is the one code the console is let act on.
void screenBell()
{
    startTransfer();
    writeRun();
    placeConsoleCursor(cursor);
    DWORD mode = 0;
    if (!::GetConsoleMode(screen, &mode)) return;
    ::SetConsoleMode(screen, mode | ENABLE_PROCESSED_OUTPUT);
    DWORD written = 0;
    ::WriteConsoleW(screen, L"\a", 1, &written, nullptr);
    ::SetConsoleMode(screen, mode);
}

void screenClear()
{
    startTransfer();
    runLength = 0;
    SHORT width = SHORT(window.Right - window.Left + 1);
    // Rows of the window lie one after the other when it is as wide as the buffer.
    bool wholeRows = window.Left == 0 && width == bufferSize.X;
    SHORT rows = wholeRows ? 1 : SHORT(window.Bottom - window.Top + 1);
    DWORD cells = wholeRows ? DWORD(width) * DWORD(window.Bottom - window.Top + 1) : DWORD(width);
    for (SHORT row = 0; row < rows; ++row) {
        COORD start {window.Left, SHORT(window.Top + row)};
        DWORD done = 0;
        ::FillConsoleOutputCharacterW(screen, L' ', cells, start, &done);
        ::FillConsoleOutputAttribute(screen, textAttribute, cells, start, &done);
    }
    cursor = COORD {window.Left, window.Top};
}

void screenFlush()
{
    writeRun();
    placeConsoleCursor(cursor);
    transferStarted = false;
}

void discardTypeAhead()
{
    if (keyboard != INVALID_HANDLE_VALUE) ::FlushConsoleInputBuffer(keyboard);
}

}  // namespace platform
