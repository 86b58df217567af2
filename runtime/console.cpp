// The Console on a terminal: every character takes the cells the screen gives it (one, two for a
// wide one, or one for each byte's glyph where it cannot be shown) or moves the cursor by the PC
// screen's rules, whatever the terminal would make of it; the host encodes the screen's operations.
// Without a terminal the bytes go to standard error as they are.
#include "runtime/console.h"

#include "runtime/internal/console_screen.h"
#include "runtime/internal/glyphs.h"
#include "runtime/platform/system.h"
#include "runtime/process.h"

#include <cstring>
#include <string_view>

ConsoleWindow consoleWindow {0, 0, 79, 24};

namespace {

bool onTerminal = false;

// The cursor's column, as the screen knew it at start (0 where it would have to be asked) and
// kept from then on: the terminal's own deferred wrap after the last column is never relied on.
std::uint16_t column = 0;

// The first bytes of a UTF-8 character whose rest is still to come.
unsigned char carried[4];
std::size_t carriedLength = 0;

// The cells a character takes, or -1 when it shows as the glyphs of its bytes: one that the
// terminal would not print, one that changes how the text around it is shown (the
// bidirectional controls reorder it), and one wider than the window.
int shownCells(std::uint32_t codePoint)
{
    if (isBidirectionalControl(codePoint)) return -1;
    int cells = platform::characterCells(codePoint);
    return cells > consoleWindow.right - consoleWindow.left + 1 ? -1 : cells;
}

void newRow()
{
    column = consoleWindow.left;
    platform::screenCarriageReturn();
    platform::screenLineFeed();
}

void putGlyph(unsigned char byte)
{
    std::string_view glyph = pcGlyph(byte);
    platform::screenPutCells(glyph.data(), glyph.size(), 1);
}

void advance()
{
    if (++column > consoleWindow.right) newRow();
}

// Puts one character: a control code of the screen, a valid UTF-8 character, or the glyph of a
// byte. Returns how many bytes it took; 0 when the bytes are the start of a character whose
// rest is still to come in the same write statement.
std::size_t putCharacter(const unsigned char* bytes, std::size_t size, bool statementGoesOn)
{
    unsigned char byte = bytes[0];
    switch (byte) {
    case 7: platform::screenBell(); return 1;
    case 8:
        if (column > consoleWindow.left) {
            --column;
            platform::screenBackspace();
        }
        return 1;
    case 10: platform::screenLineFeed(); return 1;
    case 13:
        column = consoleWindow.left;
        platform::screenCarriageReturn();
        return 1;
    default: break;
    }
    if (byte >= 0x80) {
        std::size_t sequence = utf8SequenceLength(bytes, size);
        int cells = sequence > 0 ? shownCells(utf8CodePoint(bytes, sequence)) : -1;
        if (cells >= 0) {
            // A wide character that would not fit the row goes to the next one whole.
            if (cells == 2 && column == consoleWindow.right) newRow();
            platform::screenPutCells(reinterpret_cast<const char*>(bytes), sequence, cells);
            for (int cell = 0; cell < cells; ++cell) advance();
            return sequence;
        }
        if (sequence == 0 && statementGoesOn && utf8Prefix(bytes, size)) return 0;
        putGlyph(byte);
    } else if (byte < 32 || byte == 127) {
        putGlyph(byte);
    } else {
        platform::screenPutCells(reinterpret_cast<const char*>(bytes), 1, 1);
    }
    advance();
    return 1;
}

void putOnTerminal(const char* text, std::size_t length, bool statementGoesOn)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t index = 0;
    // A character cut off at the end of the last transfer is completed from this one's start.
    if (carriedLength > 0) {
        unsigned char joined[8];
        std::size_t size = carriedLength;
        std::memcpy(joined, carried, size);
        std::size_t added = length < 4 ? length : 4;
        std::memcpy(joined + size, bytes, added);
        size += added;
        std::size_t position = 0;
        std::size_t waiting = carriedLength;
        carriedLength = 0;
        while (position < waiting) {
            std::size_t taken = putCharacter(joined + position, size - position, statementGoesOn);
            if (taken == 0) {
                carriedLength = size - position;
                std::memcpy(carried, joined + position, carriedLength);
                platform::screenFlush();
                return;
            }
            position += taken;
        }
        index = position - waiting;
    }
    while (index < length) {
        std::size_t taken = putCharacter(bytes + index, length - index, statementGoesOn);
        if (taken == 0) {
            carriedLength = length - index;
            std::memcpy(carried, bytes + index, carriedLength);
            break;
        }
        index += taken;
    }
    platform::screenFlush();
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
    breakPending.store(0, std::memory_order_seq_cst);
    platform::takeOverBreak(breakPending);
    column = onTerminal ? platform::terminalCursorColumn() : 0;
    if (column > consoleWindow.right) column = consoleWindow.right;
}

void closeConsole() { platform::giveBackBreak(); }

void transferToConsole(const char* text, std::size_t length, bool statementGoesOn)
{
    putOnScreen(text, length, statementGoesOn);
    if (breakPending.load(std::memory_order_seq_cst) != 0) {
        breakPending.store(0, std::memory_order_seq_cst);
        platform::discardTypeAhead();
        platform::CaretC rest = platform::caretCToShow();
        putOnScreen(rest.text, rest.length, false);
        haltProgram(255);
    }
}

void clearScreen()
{
    if (!onTerminal) return;
    column = consoleWindow.left;
    platform::screenClear();
    platform::screenFlush();
}
