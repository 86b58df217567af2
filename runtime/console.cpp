// The Console on a terminal: every byte takes one cell or moves the cursor by the PC screen's
// rules, whatever the terminal would make of it. Without a terminal the bytes go to standard
// error as they are.
#include "runtime/console.h"

#include "runtime/glyphs.h"
#include "runtime/platform/system.h"
#include "runtime/process.h"

#include <string>

ConsoleWindow consoleWindow {0, 0, 79, 24};

namespace {

bool onTerminal = false;

// The cursor's column, read from the terminal once and kept from then on: the terminal's own
// deferred wrap after the last column is never relied on.
std::uint16_t column = 0;

// The first bytes of a UTF-8 character whose rest is still to come.
std::string carried;
std::string screenText;

// The cells a character takes, or -1 when it shows as the glyphs of its bytes: one that the
// terminal would not print, one that changes how the text around it is shown (the
// bidirectional controls reorder it), and one wider than the window.
int shownCells(std::uint32_t codePoint)
{
    if (isBidirectionalControl(codePoint)) return -1;
    int cells = platform::characterCells(codePoint);
    return cells > consoleWindow.right - consoleWindow.left + 1 ? -1 : cells;
}

void advance()
{
    if (++column > consoleWindow.right) {
        column = consoleWindow.left;
        screenText += "\r\033D";
    }
}

void putOnTerminal(const char* text, std::size_t length, bool statementGoesOn)
{
    std::string input = carried;
    input.append(text, length);
    carried.clear();
    screenText.clear();
    const auto* bytes = reinterpret_cast<const unsigned char*>(input.data());
    std::size_t size = input.size();
    for (std::size_t index = 0; index < size; ++index) {
        unsigned char byte = bytes[index];
        switch (byte) {
        case 7: screenText += '\a'; continue;
        case 8:
            if (column > consoleWindow.left) {
                --column;
                screenText += '\b';
            }
            continue;
        case 10: screenText += "\033D"; continue;  // down one row, same column, scrolling
        case 13:
            column = consoleWindow.left;
            screenText += '\r';
            continue;
        default: break;
        }
        if (byte >= 0x80) {
            std::size_t sequence = utf8SequenceLength(bytes + index, size - index);
            int cells = sequence > 0 ? shownCells(utf8CodePoint(bytes + index, sequence)) : -1;
            if (cells >= 0) {
                // A wide character that would not fit the row goes to the next one whole.
                if (cells == 2 && column == consoleWindow.right) {
                    column = consoleWindow.left;
                    screenText += "\r\033D";
                }
                screenText.append(input, index, sequence);
                index += sequence - 1;
                for (int cell = 0; cell < cells; ++cell) advance();
                continue;
            }
            if (sequence == 0 && statementGoesOn && utf8Prefix(bytes + index, size - index)) {
                carried.assign(input, index, std::string::npos);
                break;
            }
            screenText += pcGlyph(byte);
        } else if (byte < 32 || byte == 127) {
            screenText += pcGlyph(byte);
        } else {
            screenText += char(byte);
        }
        advance();
    }
    platform::writeTerminal(screenText.data(), screenText.size());
}

void putOnScreen(const char* text, std::size_t length, bool statementGoesOn)
{
    if (onTerminal)
        putOnTerminal(text, length, statementGoesOn);
    else
        platform::writeStandardError(text, length);
}

}  // namespace

void openConsole()
{
    onTerminal = platform::openTerminal();
    platform::ScreenSize size = platform::terminalSize();
    consoleWindow = {0, 0, std::uint16_t(size.columns - 1), std::uint16_t(size.rows - 1)};
    // The break is taken over before the terminal is asked anything, so that a break or a
    // signal while it answers leaves its settings as they were.
    breakPending = 0;
    platform::takeOverBreak(breakPending);
    column = onTerminal ? platform::terminalCursorColumn() : 0;
    if (column > consoleWindow.right) column = consoleWindow.right;
}

void closeConsole() { platform::giveBackBreak(); }

void transferToConsole(const char* text, std::size_t length, bool statementGoesOn)
{
    putOnScreen(text, length, statementGoesOn);
    if (breakPending) {
        breakPending = 0;
        platform::discardTypeAhead();
        putOnScreen("^C\r\n", 4, false);
        haltProgram(255);
    }
}

void clearScreen()
{
    if (!onTerminal) return;
    screenText = "\033[H\033[2J";
    column = consoleWindow.left;
    platform::writeTerminal(screenText.data(), screenText.size());
}
