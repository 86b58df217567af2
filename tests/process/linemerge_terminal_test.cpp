// linemerge on a real terminal: Console output and messages on the screen, untouched by a
// redirection of standard output.
#include "process/hosts.h"
#include "support/processes.h"
#include "support/terminal.h"

#include <gtest/gtest.h>
#include <string>

namespace {

class LinemergeTerminal : public ::testing::TestWithParam<Host> {};

INSTANTIATE_TEST_SUITE_P(Hosts, LinemergeTerminal, ::testing::ValuesIn(testedHosts()), hostName);

TEST_P(LinemergeTerminal, ConsoleOutputAndMessagesAreOnTheScreen)
{
    const std::string linemerge = GetParam().shellCommand(GetParam().linemerge);
    Scratch scratch;
    writeFile(scratch.path("a.txt"), "one\r\ntwo\r\n");
    writeFile(scratch.path("b.txt"), "1\r\n2\r\n3\r\n");
    // The third pass of the first case shows that a used-up file gives nothing while the fixed
    // pieces go on, hence " = 3". In the fourth case ten separators fill the source table, so @n
    // is the eleventh and is dropped. Without @n nothing ends a line, so the last case stays on
    // one row.
    struct Case {
        std::string command;
        int status;
        std::string screen;
        std::string captured;  // what the redirection caught
    } cases[] = {
        {linemerge + " - a.txt @s -s = @s b.txt @n > captured.txt", 0,
         "one = 1\ntwo = 2\n = 3", ""},
        {linemerge + " out.txt a.txt -x > captured.txt", 3, "Parameter 3 is illegal", ""},
        {linemerge + " out.txt > captured.txt", 1,
         "Not enough parameters given. Program aborting", ""},
        {linemerge + " - @s @s @s @s @s @s @s @s @s @s @n", 0,
         "Too many sources. rest ignored", ""},
        {linemerge + " - a.txt @t b.txt", 0, "one○1two○2○3", ""},
    };
    for (const Case& c : cases) {
        // Emptying the file before each case gives the two commands without a redirection a file
        // to compare too, and keeps one case's capture out of the next.
        writeFile(scratch.path("captured.txt"), "");
        Terminal terminal(60, 6, GetParam().terminalSetup + c.command, scratch.root);
        EXPECT_EQ(terminal.waitForExit(), c.status) << c.command;
        EXPECT_EQ(terminal.screen(), c.screen) << c.command;
        EXPECT_EQ(readFile(scratch.path("captured.txt")), c.captured) << c.command;
    }
}

}  // namespace
