// Splitting the command tail into parameters.
#include "runtime/internal/parameter_split.h"
#include "runtime/parameters.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Checks how a command tail is counted and cut into parameters numbered from 1. split asks for the
// count first and then fetches each parameter by number, so a case fails if counting and fetching
// disagree about the boundaries.
struct SplitCase {
    std::string tail;
    std::vector<std::string> parameters;
};

std::vector<std::string> split(const std::string& tail)
{
    std::vector<std::string> found;
    ParameterNumber count = countParameters(tail);
    for (ParameterNumber n = 1; n <= count; ++n) found.emplace_back(view(parameterIn(tail, n)));
    return found;
}

TEST(Parameters, SplitAtEveryCharacterOfCode20hOrBelow)
{
    // Quotes don't group words, and bytes from 7Fh up belong to a parameter. The last literal is
    // written in two pieces because the b would otherwise be read as another hex digit of the
    // escape.
    const SplitCase cases[] = {
        {"", {}},
        {" \t  \t", {}},
        {"a b c d ", {"a", "b", "c", "d"}},
        {"  out.txt   a.txt", {"out.txt", "a.txt"}},
        {"one\ttwo\x01three\x1fz", {"one", "two", "three", "z"}},
        {"\"two words\"", {"\"two", "words\""}},
        {"caf\xe9 \x80\xff", {"caf\xe9", "\x80\xff"}},
        {"MiXeD -S @n", {"MiXeD", "-S", "@n"}},
        {"a\x7f" "b", {"a\x7f" "b"}},
    };
    for (const SplitCase& c : cases) EXPECT_EQ(split(c.tail), c.parameters) << '"' << c.tail << '"';
}

TEST(Parameters, OutsideTheCountIsEmpty)
{
    EXPECT_EQ(parameterIn("a b", 0).length, 0);
    EXPECT_EQ(parameterIn("a b", 3).length, 0);
    EXPECT_EQ(parameterIn(" \t ", 1).length, 0);
}

TEST(Parameters, ALongParameterKeepsItsFirst255Characters)
{
    std::string tail = "x " + std::string(300, 'p') + " y";
    // The 45 characters beyond 255 are dropped from the second parameter, not counted as a further
    // one, so y is still the third.
    EXPECT_EQ(countParameters(tail), 3);
    EXPECT_EQ(view(parameterIn(tail, 2)), std::string(255, 'p'));
    EXPECT_EQ(view(parameterIn(tail, 3)), "y");
    EXPECT_EQ(wholeParameterIn(tail, 2).size(), 300u);
}

TEST(Parameters, MoreThan65535ParametersAreCountedWithoutWrapping)
{
    std::string tail;
    for (int index = 0; index < 70000; ++index) tail += "p ";
    tail += "last";
    // A 16-bit count would wrap to 70001 - 65536 = 4465.
    EXPECT_EQ(countParameters(tail), 70001u);
    EXPECT_EQ(view(parameterIn(tail, 70001)), "last");
    EXPECT_EQ(parameterIn(tail, 70002).length, 0);
}

}  // namespace
