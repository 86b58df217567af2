// The Console's glyph and column path on arbitrary bytes and window widths. What reaches the
// terminal must be valid UTF-8 with no control sequence but the few the Console places (bell,
// backspace, carriage return, ESC D), no C1 or bidirectional control, and no character that
// crosses the window's right edge, as a terminal replaying it would see.
#include "runtime/console.h"
#include "runtime/internal/console_screen.h"
#include "runtime/internal/glyphs.h"
#include "runtime/platform/linux/system_calls.h"
#include "runtime/process.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>
#include <unistd.h>
#include <wchar.h>

namespace {

constexpr int fakeTerminal = 1000;
std::string shown;

int openFake(const char* name, int flags, mode_t mode)
{
    if (std::strcmp(name, "/dev/tty") == 0) return fakeTerminal;
    return ::open(name, flags, mode);
}

ssize_t writeFake(int descriptor, const void* buffer, std::size_t count)
{
    if (descriptor != fakeTerminal) return ::write(descriptor, buffer, count);
    shown.append(static_cast<const char*>(buffer), count);
    return ssize_t(count);
}

void check(bool rule)
{
    if (!rule) std::abort();
}

// Replays what the terminal was sent, from column 0 of a window of width columns.
void replay(int width)
{
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    ::uselocale(utf8);
    const auto* bytes = reinterpret_cast<const unsigned char*>(shown.data());
    std::size_t size = shown.size();
    int column = 0;
    for (std::size_t at = 0; at < size;) {
        unsigned char byte = bytes[at];
        if (byte == 7) { ++at; continue; }
        if (byte == 8) { check(column > 0); --column; ++at; continue; }
        if (byte == 13) { column = 0; ++at; continue; }
        if (byte == 27) { check(at + 1 < size && bytes[at + 1] == 'D'); at += 2; continue; }
        check(byte >= 32 && byte != 127);
        std::size_t length = byte < 0x80 ? 1 : utf8SequenceLength(bytes + at, size - at);
        check(length > 0);
        std::uint32_t codePoint = length == 1 ? byte : utf8CodePoint(bytes + at, length);
        check(codePoint < 0x80 || codePoint > 0x9F);
        check(!isBidirectionalControl(codePoint));
        int cells = ::wcwidth(wchar_t(codePoint));
        check(cells >= 0 && column + cells <= width);
        column += cells;
        at += length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) return 0;
    static bool opened = false;
    if (!opened) {
        platform::linuxHost::systemCalls.open = openFake;
        platform::linuxHost::systemCalls.write = writeFake;
        openConsole();
        opened = true;
    }
    int width = data[0] % 100 + 1;
    consoleWindow = {0, 0, std::uint16_t(width - 1), 24};
    // Each transfer starts at the left edge: the last one ended with a carriage return.
    transferToConsole("\r", 1, false);
    shown.clear();
    // The rest in transfers of at most 128 bytes, the last one ending the write statement.
    const char* text = reinterpret_cast<const char*>(data + 1);
    std::size_t left = size - 1;
    while (left > 0) {
        std::size_t chunk = left < 128 ? left : 128;
        transferToConsole(text, chunk, chunk < left);
        text += chunk;
        left -= chunk;
    }
    replay(width);
    return 0;
}
