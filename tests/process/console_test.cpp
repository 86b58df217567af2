// The Console on a real terminal of fixed size: the screen rules for every character, and
// breaks typed at the keyboard.
#include "process/hosts.h"
#include "support/processes.h"
#include "support/terminal.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// The tests of the Console's rules run on every host; the probe is the host's own.
class Console : public ::testing::TestWithParam<Host> {
protected:
    std::string probeWith(const std::string& steps) const
    {
        return GetParam().shellCommand(GetParam().probe) + " " + steps;
    }
};

INSTANTIATE_TEST_SUITE_P(Hosts, Console, ::testing::ValuesIn(testedHosts()), hostName);

std::string probeWith(const std::string& steps) { return shellQuoted(PROBE_PATH) + " " + steps; }

struct ScreenCase {
    const char* what;
    int columns, rows;
    std::string command;
    std::string screen;
    int column, row;  // where the cursor is left
    // Wine's console draws on a terminal itself, and leaves its cursor otherwise after a wide
    // character or a combining mark; the screen is the same.
    bool wineLeavesTheCursorElsewhere = false;
};

TEST_P(Console, ScreenRules)
{
    const ScreenCase cases[] = {
        {"a full row then CR LF leaves an empty row", 10, 6,
         probeWith("text=0123456789 bytes=0d0a text=next"), "0123456789\n\nnext", 4, 2},
        {"wrapping after the last column", 10, 6, probeWith("text=0123456789abc"),
         "0123456789\nabc", 3, 1},
        {"a line feed keeps the column", 10, 6, probeWith("bytes=41420a43"), "AB\n  C", 3, 1},
        {"a tab and an escape take one cell each", 10, 6, probeWith("bytes=41091b42"), "A○←B", 4, 0},
        {"control codes and Ctrl-Z show as glyphs", 10, 6, probeWith("bytes=011a7f"), "☺→⌂", 3, 0},
        {"backspace at the left edge does nothing", 10, 6, probeWith("bytes=0841"), "A", 1, 0},
        {"backspace moves left and erases nothing", 10, 6, probeWith("bytes=41420843"), "AC", 2, 0},
        {"the bell does not move the cursor", 10, 6, probeWith("bytes=410742"), "AB", 2, 0},
        {"UTF-8 shows as its characters, other high bytes as PC glyphs", 10, 6,
         probeWith("bytes=c3a9e282ac80c9"), "é€Ç╔", 4, 0},
        {"wide characters take two cells", 10, 6, probeWith("bytes=e4b8ade4b8ade4b8ade4b8ade4b8ad41"),
         "中中中中中\nA", 1, 1},
        {"a wide character goes whole to the next row", 10, 6, probeWith("text=123456789 bytes=e4b8ad"),
         "123456789\n中", 2, 1, true},
        {"a combining mark takes no cell", 10, 6, probeWith("bytes=65cc8141"), "e\u0301A", 2, 0, true},
        {"a character that is not printed shows its bytes", 10, 6, probeWith("bytes=e280a8"), "ΓÇ¿", 3, 0},
        {"scrolling at the bottom row", 10, 3, probeWith("say=one say=two say=three say=four"),
         "three\nfour", 0, 2},
        {"text after what the shell wrote", 10, 6,
         "printf abcdefg; " + probeWith("text=1234"), "abcdefg123\n4", 1, 1},
        {"clearing the screen", 10, 6, "printf 'junk\\njunk\\njunk'; " + probeWith("clear text=X"), "X", 1,
         0},
        // Characters that would change how others are shown, or that are wider than the window,
        // show as the glyphs of their bytes.
        {"bidirectional controls", 20, 4, probeWith("bytes=41e2808f42e281a743d89c44"), "AΓÇÅBΓüºC╪£D", 12, 0},
        {"a wide character in a one-column window", 1, 8, probeWith("bytes=e4b8ad"), "Σ\n╕\n¡", 0, 3},
    };
    for (const ScreenCase& c : cases) {
        Terminal terminal(c.columns, c.rows, GetParam().terminalSetup + c.command);
        EXPECT_EQ(terminal.waitForExit(), 0) << c.what;
        EXPECT_EQ(terminal.screen(), c.screen) << c.what;
        if (c.wineLeavesTheCursorElsewhere && GetParam().name == "Windows") continue;
        EXPECT_EQ(terminal.cursorColumn(), c.column) << c.what;
        EXPECT_EQ(terminal.cursorRow(), c.row) << c.what;
    }
}

TEST_P(Console, HostileBytesNeverActOnTheTerminal)
{
    // A title change, the alternate screen, a colour, a bidirectional override and a C1 control,
    // on every way the Console reaches a terminal: the controlling terminal, and standard error
    // when there is no controlling terminal (setsid).
    const std::string hostile = "bytes=1b5d323b5449544c450741"      // ESC ] 2 ; TITLE BEL A
                                "1b5b3f31303439684231"              // ESC [ ? 1049 h B 1
                                "1b5b33316d43"                      // ESC [ 31 m C
                                "e280ae4445"                        // U+202E D E
                                "c29b3f3235686a";                   // CSI ? 25 h j (C1)
    const std::string shown = "←]2;TITLEA←[?1049hB1←[31mCΓÇ«DE┬¢?25hj";
    struct Case {
        const char* what;
        std::string command;
    } cases[] = {
        {"the controlling terminal", probeWith(hostile)},
        {"standard error without a controlling terminal", "setsid -w " + probeWith(hostile)},
    };
    for (const Case& c : cases) {
        Terminal terminal(80, 6, GetParam().terminalSetup + "printf '\\033]2;before\\007'; " + c.command);
        EXPECT_EQ(terminal.waitForExit(), 0) << c.what;
        EXPECT_EQ(terminal.screen(), shown) << c.what;
        EXPECT_EQ(terminal.paneValue("#{pane_title}"), "before") << c.what;
        EXPECT_EQ(terminal.paneValue("#{alternate_on}"), "0") << c.what;
    }
}

TEST_P(Console, ACharacterCutByTheBufferIsShownWhole)
{
    // 127 letters and a two-byte character: the buffer fills between its two bytes.
    Terminal terminal(200, 4, GetParam().terminalSetup + probeWith("text=" + std::string(127, 'a') + "é"));
    EXPECT_EQ(terminal.waitForExit(), 0);
    EXPECT_EQ(terminal.screen(), std::string(127, 'a') + "é");
}

TEST(Console, ABackgroundJobLeavesTheTerminalAlone)
{
    // With job control the job has a process group of its own, in the background: changing the
    // terminal's settings would stop it, and the shell's wait then returns with the stop's
    // signal as its status.
    Terminal terminal(40, 5, "set -m; " + probeWith("say=background") + " & wait $!");
    EXPECT_EQ(terminal.waitForExit(), 0);
    EXPECT_EQ(terminal.screen(), "background");
}

TEST_P(Console, RedirectingStandardOutputCatchesTheReportButNotTheConsole)
{
    Scratch scratch;
    Terminal terminal(40, 5, GetParam().terminalSetup + probeWith("say=hello missing > report.txt"), scratch.root);
    EXPECT_EQ(terminal.waitForExit(), 2);
    EXPECT_EQ(terminal.screen(), "hello");
    std::string report = readFile(scratch.path("report.txt"));
    EXPECT_EQ(report.rfind("Runtime error 002 at ", 0), 0u) << report;
}

TEST_P(Console, TheReportComesAfterTheConsoleText)
{
    Terminal terminal(40, 5, GetParam().terminalSetup + probeWith("text=partial error=7"));
    EXPECT_EQ(terminal.waitForExit(), 7);
    std::string screen = terminal.screen();
    EXPECT_EQ(screen.rfind("partialRuntime error 007 at ", 0), 0u) << screen;
}

TEST_P(Console, ABreakShowsCaretCOnceAndEndsWith255)
{
    Scratch scratch;
    // The shell records the terminal's settings before and after.
    Terminal terminal(40, 8,
                      GetParam().terminalSetup + "stty -a > before.txt; " + probeWith("spin") +
                          "; status=$?; stty -a > after.txt; (exit $status)",
                      scratch.root);
    ASSERT_TRUE(terminal.waitForText("tick 5"));
    terminal.sendKeys("C-c");
    EXPECT_EQ(terminal.waitForExit(), 255);
    // Where the terminal echoes the key, its "^C" lands among the ticks; the Console adds none.
    std::string screen = screenAfterABreak(GetParam(), terminal);
    std::size_t first = screen.find("^C");
    EXPECT_NE(first, std::string::npos) << screen;
    EXPECT_EQ(screen.find("^C", first + 1), std::string::npos) << screen;
    EXPECT_EQ(readFile(scratch.path("before.txt")), readFile(scratch.path("after.txt")));
}

TEST_P(Console, ABreakWhileWaitingForInputEndsWith255AndShowsNothing)
{
    // The keyboard is the host's own name for it.
    Terminal terminal(40, 5,
                      GetParam().terminalSetup + probeWith("say=waiting read=" + GetParam().consoleInput + " say=never"));
    ASSERT_TRUE(terminal.waitForText("waiting"));
    terminal.sendKeys("C-c");
    EXPECT_EQ(terminal.waitForExit(), 255);
    // The Console writes nothing; a Linux terminal that echoes control keys shows the key itself
    // (Windows' sessions turn that echo off, as a Windows console has none).
    EXPECT_EQ(screenAfterABreak(GetParam(), terminal), GetParam().name == "Linux" ? "waiting\n^C" : "waiting");
}

TEST_P(Console, ABreakWhileWritingAFileShowsAtTheEnd)
{
    Scratch scratch;
    Terminal terminal(40, 5,
                      GetParam().terminalSetup + probeWith("say=started file=out.txt waitbreak put=abc flush check"),
                      scratch.root);
    ASSERT_TRUE(terminal.waitForText("started"));
    terminal.sendKeys("C-c");
    EXPECT_EQ(terminal.waitForExit(), 255);
    EXPECT_EQ(screenAfterABreak(GetParam(), terminal), "started\n^C");
    EXPECT_EQ(readFile(scratch.path("out.txt")), "abc");
}

}  // namespace
