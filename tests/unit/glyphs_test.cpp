// Which bytes the Console shows as UTF-8 characters and which as PC glyphs.
#include "runtime/internal/glyphs.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// Feeds byte strings to the UTF-8 classifier and single bytes to the PC glyph table. Each string
// goes through both sequence and prefix, which together tell three outcomes apart: a whole
// character gives its length and false, a character cut short gives 0 and true, and bytes that
// can't become an acceptable character give 0 and false.
std::size_t sequence(const std::string& bytes)
{
    return utf8SequenceLength(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

bool prefix(const std::string& bytes)
{
    return utf8Prefix(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

TEST(Glyphs, Utf8Sequences)
{
    struct Case {
        std::string bytes;
        std::size_t length;
        bool incomplete;
    } cases[] = {
        {"\xc3\xa9", 2, false},          {"\xe2\x82\xac", 3, false},
        {"\xf0\x9f\x98\x80", 4, false},  {"\xc3", 0, true},
        {"\xe2\x82", 0, true},           {"\xf0\x9f\x98", 0, true},
        {"\xc3x", 0, false},             {"\xc0\xaf", 0, false},  // overlong
        {"\xed\xa0\x80", 0, false},      // surrogate
        {"\xc2\x9b", 0, false},          // C1 control: a terminal may act on it
        {"\xc2\xa0", 2, false},          {"\xf4\x90\x80\x80", 0, false},  // past U+10FFFF
        {"\x80", 0, false},              {"\xff", 0, false},
        {"\xe2\x82x", 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sequence(c.bytes), c.length) << testing::PrintToString(c.bytes);
        EXPECT_EQ(prefix(c.bytes), c.incomplete) << testing::PrintToString(c.bytes);
    }
}

TEST(Glyphs, PcCharacterSet)
{
    EXPECT_EQ(pcGlyph(9), "○");
    EXPECT_EQ(pcGlyph(27), "←");
    EXPECT_EQ(pcGlyph(26), "→");
    EXPECT_EQ(pcGlyph(0), " ");
    EXPECT_EQ(pcGlyph(127), "⌂");
    EXPECT_EQ(pcGlyph(0x80), "Ç");
    EXPECT_EQ(pcGlyph(0xC9), "╔");
    EXPECT_EQ(pcGlyph(0xE1), "ß");
    EXPECT_EQ(pcGlyph(0xFE), "■");
    for (int byte = 0; byte < 256; ++byte) {
        // The name is narrower than the set: bytes from 128 up count too. What is left, 32 to 126,
        // must give an empty glyph, so 65 expects empty, while 0 expects a blank, which is not
        // empty.
        bool control = byte < 32 || byte == 127 || byte >= 128;
        EXPECT_EQ(pcGlyph(std::uint8_t(byte)).empty(), !control) << byte;
    }
}

}  // namespace
