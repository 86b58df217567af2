// The PC character set's glyphs for the bytes that a terminal would otherwise take as control
// codes or as broken UTF-8.
#include "runtime/internal/glyphs.h"

namespace {

const char* const controlGlyphs[32] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
};

const char* const upperGlyphs[128] = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00a0",
};

bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// How many bytes the sequence that starts with lead needs, and the range its second byte must
// lie in (which rules out overlong forms and surrogates); 0 for a byte that starts none.
// C1 control codes (C2 80 to C2 9F) start none either: a terminal may act on them.
std::size_t sequenceRule(unsigned char lead, unsigned char second, bool& secondValid)
{
    unsigned char low = 0x80, high = 0xBF;
    std::size_t length = 0;
    if (lead == 0xC2) { length = 2; low = 0xA0; }
    else if (lead >= 0xC3 && lead <= 0xDF) length = 2;
    else if (lead == 0xE0) { length = 3; low = 0xA0; }
    else if (lead >= 0xE1 && lead <= 0xEC) length = 3;
    else if (lead == 0xED) { length = 3; high = 0x9F; }
    else if (lead >= 0xEE && lead <= 0xEF) length = 3;
    else if (lead == 0xF0) { length = 4; low = 0x90; }
    else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
    else if (lead == 0xF4) { length = 4; high = 0x8F; }
    secondValid = second >= low && second <= high;
    return length;
}

}  // namespace

std::string_view pcGlyph(unsigned char byte)
{
    if (byte < 32) return controlGlyphs[byte];
    if (byte == 127) return "⌂";
    if (byte >= 128) return upperGlyphs[byte - 128];
    return {};
}

std::size_t utf8SequenceLength(const unsigned char* text, std::size_t available)
{
    if (available < 2) return 0;
    bool secondValid = false;
    std::size_t length = sequenceRule(text[0], text[1], secondValid);
    if (length == 0 || !secondValid || available < length) return 0;
    for (std::size_t index = 2; index < length; ++index)
        if (!continuation(text[index])) return 0;
    return length;
}

std::uint32_t utf8CodePoint(const unsigned char* sequence, std::size_t length)
{
    static constexpr unsigned char leadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    std::uint32_t codePoint = sequence[0] & leadBits[length];
    for (std::size_t index = 1; index < length; ++index) codePoint = codePoint << 6 | (sequence[index] & 0x3F);
    return codePoint;
}

bool utf8Prefix(const unsigned char* text, std::size_t available)
{
    if (available == 0) return false;
    bool secondValid = true;
    std::size_t length = sequenceRule(text[0], available > 1 ? text[1] : 0x80, secondValid);
    if (length == 0 || available >= length) return false;
    if (available > 1 && !secondValid) return false;
    for (std::size_t index = 2; index < available; ++index)
        if (!continuation(text[index])) return false;
    return true;
}

bool isBidirectionalControl(std::uint32_t codePoint)
{
    return codePoint == 0x061C || codePoint == 0x200E || codePoint == 0x200F ||
           (codePoint >= 0x202A && codePoint <= 0x202E) || (codePoint >= 0x2066 && codePoint <= 0x2069);
}
