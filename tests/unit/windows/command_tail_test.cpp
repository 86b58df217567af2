// The command tail: Windows' own rule for the program's name, then the old system's split.
#include "runtime/internal/parameter_split.h"
#include "runtime/platform/windows/command_tail.h"
#include "runtime/platform/windows/wide_text.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::string tailOf(const wchar_t* commandLine)
{
    // The result points into the command line itself, just behind the program's name, and keeps
    // the separator that follows. The tail array is returned as a C string, so the conversion has
    // to end it with a zero.
    const wchar_t* arguments = platform::windowsHost::afterProgramName(commandLine);
    char tail[1024];
    platform::windowsHost::toUtf8(arguments, std::wcslen(arguments), tail, sizeof tail);
    return tail;
}

std::vector<std::string> parametersOf(const std::string& tail)
{
    // Parameters are numbered from 1, and the last number is the count itself.
    std::vector<std::string> parameters;
    for (ParameterNumber n = 1; n <= countParameters(tail); ++n)
        parameters.emplace_back(wholeParameterIn(tail, n));
    return parameters;
}

TEST(CommandTail, AfterTheProgramName)
{
    // A quoted name ends at its closing quote even with no space after it, so "out" follows
    // directly; without a closing quote the whole line is the name and the tail is empty. An
    // unquoted name ends at a space or a tab.
    struct Case {
        const wchar_t* commandLine;
        std::string tail;
    } cases[] = {
        {L"linemerge.exe out a", " out a"},
        {L"linemerge.exe", ""},
        {L"linemerge.exe\tout", "\tout"},
        {L"\"C:\\Program Files\\linemerge.exe\" out a", " out a"},
        {L"\"C:\\Program Files\\linemerge.exe\"out", "out"},
        {L"\"C:\\no end", ""},
        {L"\"\" out", " out"},
        {L"C:\\tools\\dirtree \"x y\"", " \"x y\""},
    };
    for (const Case& c : cases) {
        std::wstring line(c.commandLine);
        EXPECT_EQ(tailOf(c.commandLine), c.tail) << std::string(line.begin(), line.end());
    }
}

// Double quotes are ordinary characters; tabs separate; non-ASCII text arrives as UTF-8.
TEST(CommandTail, SplitAsTheOldSystemSplitIt)
{
    // The character \x01 separates too, which makes "-s" and "z" two parameters.
    std::string tail = tailOf(L"\"C:\\a b\\linemerge.exe\" \"x y\"\t\u00e9t\u00e9 \u6f22\u5b57 \U0001F600 -s\x01z");
    std::vector<std::string> expected = {"\"x", "y\"", "\xc3\xa9t\xc3\xa9", "\xe6\xbc\xa2\xe5\xad\x97",
                                         "\xf0\x9f\x98\x80", "-s", "z"};
    EXPECT_EQ(parametersOf(tail), expected);
}

}  // namespace
