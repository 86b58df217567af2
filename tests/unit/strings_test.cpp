// The cutting rules of bounded strings.
#include "runtime/strings.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(Str255, ConcatenationKeepsTheFirst255Characters)
{
    struct Case {
        std::size_t left, right, expected;
    } cases[] = {{200, 100, 255}, {255, 1, 255}, {0, 255, 255}, {254, 1, 255}, {100, 100, 200},
                 {0, 0, 0}};
    for (const Case& c : cases) {
        Str255 left = toStr255(std::string(c.left, 'a'));
        Str255 right = toStr255(std::string(c.right, 'b'));
        Str255 joined = left + right;
        // The expected text is joined in full and then cut: 200 and 100 characters make 300, of
        // which 200 a and 55 b stay.
        std::string expected = std::string(c.left, 'a') + std::string(c.right, 'b');
        expected.resize(c.expected);
        EXPECT_EQ(view(joined), expected) << c.left << " + " << c.right;
    }
}

TEST(Str255, ChainsAreCutAtEveryStep)
{
    // The middle result is already full, so nothing of the last text gets in.
    Str255 joined = toStr255(std::string(250, 'a')) + std::string(10, 'b') + "tail";
    // The first join makes 260 characters and keeps 255, hence five b.
    EXPECT_EQ(view(joined), std::string(250, 'a') + std::string(5, 'b'));
}

TEST(Str255, AssignmentCutsToTheVariablesMaximum)
{
    BoundedString<2> small;
    assign(small, "abc");
    EXPECT_EQ(view(small), "ab");
    assign(small, "");
    // The empty text must replace the "ab" before it, not leave it standing.
    EXPECT_EQ(small.length, 0);
    EXPECT_EQ(view(toStr255(std::string(300, 'x'))), std::string(255, 'x'));
    Str255 wide = toStr255("xyz");
    assign(small, wide);
    EXPECT_EQ(view(small), "xy");
}

TEST(Str255, AnyByteMayOccurAndComparisonIsExact)
{
    // The length 5 is given because a plain literal would end at the leading NUL and test nothing.
    std::string bytes("\0\x1a\xff\r\n", 5);
    Str255 text = toStr255(bytes);
    EXPECT_EQ(text.length, 5);
    EXPECT_EQ(view(text), bytes);
    EXPECT_FALSE(toStr255("-s") == toStr255("-S"));
    // One text is the beginning of the other: equal first characters are not enough, the lengths
    // must match too.
    EXPECT_FALSE(toStr255("ab") == toStr255("abc"));
    EXPECT_TRUE(toStr255("-s") == "-s");
    EXPECT_EQ(view(toStr255('C') + ":" + toStr255("\\")), "C:\\");
}

}  // namespace
