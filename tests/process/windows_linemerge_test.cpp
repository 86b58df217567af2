// linemerge.exe as a Windows user runs it, under Wine, where Windows differs from Linux:
// devices by their Windows names, names in any script and names longer than MAX_PATH, and the
// console as a source.
#include "process/hosts.h"
#include "support/processes.h"
#include "support/terminal.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

class WindowsLinemerge : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (windowsHost() == nullptr) GTEST_SKIP() << "no Windows build was given (WINDOWS_BUILD)";
        writeFile(scratch.path("a.txt"), "a1\r\na2\r\n");
    }
    Outcome merge(const std::vector<std::string>& parameters)
    {
        return run(windowsHost()->command(windowsHost()->linemerge, parameters), {scratch.root, "", {}});
    }
    Scratch scratch;
};

TEST_F(WindowsLinemerge, TheNullDeviceTakesTheOutput)
{
    for (const char* name : {"NUL", "nul", "NUL:"}) {
        Outcome outcome = merge({name, "a.txt", "@n"});
        EXPECT_EQ(outcome.status, 0) << name;
        EXPECT_EQ(outcome.err, "") << name;
        EXPECT_FALSE(std::filesystem::exists(scratch.path(name))) << name;
    }
    // As a source it is empty.
    Outcome outcome = merge({"out.txt", "NUL", "-s", "x", "@n"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(readFile(scratch.path("out.txt")), "x\r\n");
}

TEST_F(WindowsLinemerge, NamesInAnyScript)
{
    const std::string source = "\xc3\xa9t\xc3\xa9_\xe6\xbc\xa2\xe5\xad\x97_\xf0\x9f\x98\x80.txt";
    const std::string output = "sortie_\xc3\xa9.txt";
    writeFile(scratch.path(source), "one\r\ntwo\r\n");
    Outcome outcome = merge({output, source, "@t", "a.txt", "@n"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(readFile(scratch.path(output)), "one\ta1\r\ntwo\ta2\r\n");
}

// Relative names short enough for a parameter whose full paths are longer than MAX_PATH.
TEST_F(WindowsLinemerge, NamesLongerThanMaxPath)
{
    std::string folder(200, 'd');
    std::filesystem::create_directory(scratch.path(folder));
    std::string source = folder + "/" + std::string(40, 's') + ".txt";
    std::string output = folder + "\\" + std::string(40, 'o') + ".txt";
    writeFile(scratch.path(source), "long\r\n");
    ASSERT_GT(scratch.root.size() + source.size(), 260u);
    Outcome outcome = merge({output, source, "@s", "a.txt", "@n"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(readFile(scratch.path(folder + "/" + std::string(40, 'o') + ".txt")), "long a1\r\n a2\r\n");
}

// The console as a source: what is typed is merged line by line (a pass is made when the next
// line begins, which shows that the source goes on); a break while the read waits ends the
// program with 255.
TEST_F(WindowsLinemerge, TheConsoleAsASource)
{
    const Host& host = *windowsHost();
    Terminal terminal(40, 6, host.terminalSetup + host.shellCommand(host.linemerge) + " - CON @s -s got @n",
                      scratch.root);
    // Wine's console takes the terminal (line editing off) when it starts; keys typed before
    // then would reach it as the terminal's driver changed them (Enter as a line feed).
    std::string tty = terminal.paneValue("#{pane_tty}");
    bool taken = false;
    for (int tries = 0; tries < 3000 && !taken; ++tries) {
        taken = shell("stty -a -F " + shellQuoted(tty)).out.find("-icanon") != std::string::npos;
        if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(taken) << "Wine's console never took the terminal";
    for (const char* keys : {"one", "Enter", "two", "Enter"}) terminal.sendKeys(keys);
    ASSERT_TRUE(terminal.waitForText("one got")) << terminal.screen();
    terminal.sendKeys("C-c");
    EXPECT_EQ(terminal.waitForExit(), 255);
    // Wine's console shows a break as "^C" where it comes between two reads of the console (as
    // in the Console tests' spin), and nothing where a read waits. On a busy machine the program
    // may not be back in its read when the key comes; it writes nothing of the break either way.
    std::string screen = screenAfterABreak(host, terminal);
    EXPECT_TRUE(screen == "one\ntwo\none got" || screen == "one\ntwo\none got\n^C") << screen;
}

// A named pipe as the output and as a source, its other end held by a helper that starts first.
TEST_F(WindowsLinemerge, NamedPipes)
{
    const Host& host = *windowsHost();
    std::string helper = shellQuoted((std::filesystem::path(host.linemerge).parent_path() / "pipe_end.exe").string());
    std::string wine = shellQuoted(host.launcher[0]) + " " + shellQuoted(host.launcher[1]) + " ";
    std::string linemerge = host.shellCommand(host.linemerge);
    std::string pipe = shellQuoted("\\\\.\\pipe\\linemerge-" + std::to_string(::getpid()));
    std::string name = "linemerge-" + std::to_string(::getpid());
    // The helper says "ready" once its pipe is there: the script waits for that line.
    auto helperThen = [&](const std::string& helperCommand, const std::string& then) {
        return "rm -f ready.fifo && mkfifo ready.fifo && { " + helperCommand + " 2> ready.fifo & } && read ready < ready.fifo && " +
               then + "; status=$?; wait; exit $status";
    };
    struct Case {
        const char* what;
        std::string script;
        int status;
        std::string file;  // the file the script leaves, and what it holds
        std::string bytes;
    } cases[] = {
        {"the output", helperThen(wine + helper + " read " + name + " > got.txt", linemerge + " " + pipe + " a.txt @s -s x @n"),
         0, "got.txt", "a1 x\r\na2 x\r\n"},
        {"a source", helperThen("printf 'p1\\r\\np2\\r\\n' | " + wine + helper + " write " + name,
                                linemerge + " out.txt " + pipe + " @s a.txt @n"),
         0, "out.txt", "p1 a1\r\np2 a2\r\n"},
    };
    for (const Case& c : cases) {
        Outcome outcome = shell(c.script, {scratch.root, "", {}});
        EXPECT_EQ(outcome.status, c.status) << c.what << ": " << outcome.err;
        EXPECT_EQ(readFile(scratch.path(c.file)), c.bytes) << c.what;
    }

    // A reader that goes away: the next write is a write fault.
    std::string bytes;
    for (int index = 0; index < 100000; ++index) bytes += std::to_string(index) + "\r\n";
    writeFile(scratch.path("big.txt"), bytes);
    Outcome outcome = shell(helperThen(wine + helper + " read " + name + " 5 > got.txt", linemerge + " " + pipe + " big.txt @n"),
                            {scratch.root, "", {}});
    EXPECT_EQ(outcome.status, 160) << outcome.err;
    EXPECT_EQ(outcome.out.rfind("Runtime error 160 at ", 0), 0u) << outcome.out;
}

}  // namespace
