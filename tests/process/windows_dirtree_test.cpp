// dirtree.exe as a Windows user runs it, under Wine, on a drive letter of its own: a fresh
// folder that the drive's root stands for, with real hidden and system attributes.
#include "process/hosts.h"
#include "support/processes.h"
#include "support/report.h"
#include "support/terminal.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace {

// A drive letter that no other test holds meanwhile, its root a fresh folder.
class WineDrive {
public:
    explicit WineDrive(const Host& windows) : host(windows)
    {
        for (char candidate = 'D'; candidate <= 'Y' && letter == 0; ++candidate) {
            std::string lock = host.prefix + "/dosdevices/.taken-" + candidate;
            int descriptor = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (descriptor < 0) continue;
            if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
                ::close(descriptor);
                continue;
            }
            letter = candidate;
            lockDescriptor = descriptor;
        }
        std::error_code ignored;
        std::filesystem::remove(link(), ignored);
        std::filesystem::create_directory_symlink(scratch.root, link());
    }
    ~WineDrive()
    {
        std::error_code ignored;
        std::filesystem::remove(link(), ignored);
        if (lockDescriptor >= 0) ::close(lockDescriptor);
    }
    WineDrive(const WineDrive&) = delete;
    WineDrive& operator=(const WineDrive&) = delete;

    // A name on the drive as Windows writes it: "X:\a\b".
    std::string windowsName(const std::string& path) const
    {
        std::string name = std::string(1, letter) + ":\\" + path;
        for (char& character : name)
            if (character == '/') character = '\\';
        return name;
    }
    std::string path(const std::string& name) const { return scratch.path(name); }

    // Runs dirtree.exe with its current directory at the folder below the root; prefix is
    // put before the command (another program that runs it).
    Outcome dirtree(const std::vector<std::string>& parameters, const std::string& folder = "",
                    const std::vector<std::string>& prefix = {}) const
    {
        std::vector<std::string> command = prefix;
        for (const std::string& word : host.command(host.dirtree, parameters)) command.push_back(word);
        return run(command, {scratch.path(folder), "", {}});
    }

    void setAttributes(const std::vector<std::string>& attributesAndNames) const
    {
        std::string helper = std::filesystem::path(host.dirtree).parent_path() / "set_attributes.exe";
        Outcome outcome = run(host.command(helper, attributesAndNames));
        ASSERT_EQ(outcome.status, 0) << outcome.err;
    }

    char letter = 0;
    Scratch scratch;

private:
    std::string link() const { return host.prefix + "/dosdevices/" + char(letter - 'A' + 'a') + ":"; }
    Host host;
    int lockDescriptor = -1;
};

class WindowsDirtree : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (windowsHost() == nullptr) GTEST_SKIP() << "no Windows build was given (WINDOWS_BUILD)";
    }
};

TEST_F(WindowsDirtree, ListsTheDriveWithItsOwnAttributes)
{
    WineDrive drive(*windowsHost());
    ASSERT_NE(drive.letter, 0);
    // "\" + 125 + "\" is 127 characters; 124 more and a "\" make 252, 125 more make 253.
    std::string first(125, 'p'), fits(124, 'q'), tooLong(125, 'r');
    const std::vector<std::string> folders = {"a/b",    ".dot/in",  "hid/in", "sys/in", "both",
                                              "cur/rent", first + "/" + fits + "/x", first + "/" + tooLong + "/y"};
    for (const std::string& folder : folders)
        std::filesystem::create_directories(drive.path(folder));
    writeFile(drive.path("file.txt"), "x");
    // A symbolic link to a folder: Wine shows it as a reparse point, which is never followed.
    std::filesystem::create_directory_symlink("a", drive.path("link"));
    drive.setAttributes({"hidden", drive.windowsName("hid"), "system", drive.windowsName("sys"), "hidden,system",
                         drive.windowsName("both")});

    std::string letter(1, drive.letter);
    Outcome outcome = drive.dirtree({drive.windowsName("cur\\listing.txt")}, "cur/rent");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "file name is " + drive.windowsName("cur\\listing.txt") + "\r\n");
    EXPECT_EQ(outcome.out, "");
    std::string root = letter + ":\\";
    EXPECT_EQ(readFile(drive.path("cur/listing.txt")),
              root + "\r\n" + root + ".dot\\\r\n" + root + ".dot\\in\\\r\n" + root + "a\\\r\n" + root + "a\\b\\\r\n" +
                  root + "cur\\\r\n" + root + "cur\\rent\\\r\n" + root + first + "\\\r\n" + root + first + "\\" + fits +
                  "\\\r\n");
}

// Names that Windows' own file systems refuse but that a Unix folder (a share, or Wine's view)
// hands over as they are: control characters make a name a system entry, so that no line is
// forged; a folder whose name ends in a period is searched as itself, not as the folder without it.
TEST_F(WindowsDirtree, NamesThatOnlyAUnixFolderHolds)
{
    WineDrive drive(*windowsHost());
    for (const char* folder : {"a./y", "a/z", "b.", "x\r\nV:", "esc\x1b]2;PWNED\x07", "tab\there", "del\x7f"})
        std::filesystem::create_directories(drive.path(folder));
    std::filesystem::create_directories(drive.path("x\r\nV:") + "/below");
    Outcome outcome = drive.dirtree({drive.windowsName("listing.txt")});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    std::string root = std::string(1, drive.letter) + ":\\";
    std::string listing = readFile(drive.path("listing.txt"));
    for (const std::string& line : {root, root + "a.\\", root + "a.\\y\\", root + "a\\", root + "a\\z\\", root + "b.\\"})
        EXPECT_NE(listing.find(line + "\r\n"), std::string::npos) << line << " in\n" << listing;
    for (const std::string& wrong : {root + "a.\\z\\", root + "a\\y\\"})
        EXPECT_EQ(listing.find(wrong), std::string::npos) << wrong << " in\n" << listing;
    for (const char* left : {"V:", "PWNED", "here", "del", "below"})
        EXPECT_EQ(listing.find(left), std::string::npos) << left << " in\n" << listing;
    std::size_t lines = 0;
    for (char character : listing) lines += character == '\n';
    EXPECT_EQ(lines, 6u) << listing;
}

TEST_F(WindowsDirtree, WithoutAConsoleTheListingIsOnStandardError)
{
    WineDrive drive(*windowsHost());
    std::filesystem::create_directories(drive.path("one/two"));
    Outcome outcome = drive.dirtree({}, "one");
    std::string root = std::string(1, drive.letter) + ":\\";
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, root + "\r\n" + root + "one\\\r\n" + root + "one\\two\\\r\n");
}

// The report's place is an offset from the image base, the same in every run, and addr2line
// turns the base plus that offset into the line of the call.
TEST_F(WindowsDirtree, AMissingOutputDirectoryIsReportedWithItsPlace)
{
    WineDrive drive(*windowsHost());
    std::string name = drive.windowsName("missing\\out.txt");
    Outcome first = drive.dirtree({name});
    Outcome second = drive.dirtree({name});
    EXPECT_EQ(first.status, 3);
    EXPECT_EQ(first.err, "file name is " + name + "\r\n");
    EXPECT_EQ(reportedNumber(first.out), "003");
    EXPECT_EQ(first.out, second.out);

    std::smatch place;
    ASSERT_TRUE(std::regex_search(first.out, place, std::regex(R"(([0-9A-F]{4}):([0-9A-F]{4}))")));
    unsigned long offset = std::stoul(place[1], nullptr, 16) * 16 + std::stoul(place[2], nullptr, 16);
    Outcome base = shell("x86_64-w64-mingw32-objdump -p " + shellQuoted(windowsHost()->dirtree) +
                         " | sed -n 's/^ImageBase[[:space:]]*//p'");
    ASSERT_EQ(base.status, 0);
    char address[32];
    std::snprintf(address, sizeof address, "0x%lx", std::stoul(base.out, nullptr, 16) + offset);
    Outcome line = run({"addr2line", "-e", windowsHost()->dirtree, address});
    EXPECT_NE(line.out.find("dirtree/output.cpp:"), std::string::npos) << line.out;
}

TEST_F(WindowsDirtree, AFolderThatCannotBeSearchedIsListedWithNothingBelow)
{
    WineDrive drive(*windowsHost());
    for (const char* folder : {"after", "locked/inside", "open/inner"}) std::filesystem::create_directories(drive.path(folder));
    std::filesystem::permissions(drive.path("locked"), std::filesystem::perms::none);
    // Without the superuser's way past permissions, as a user of Windows has none.
    Outcome outcome = drive.dirtree({"Z:" + drive.path("../listing.txt")}, "",
                                    {"setpriv", "--bounding-set=-dac_override,-dac_read_search"});
    std::filesystem::permissions(drive.path("locked"), std::filesystem::perms::owner_all);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    std::string root = std::string(1, drive.letter) + ":\\";
    EXPECT_EQ(readFile(drive.path("../listing.txt")),
              root + "\r\n" + root + "after\\\r\n" + root + "locked\\\r\n" + root + "open\\\r\n" + root +
                  "open\\inner\\\r\n");
    std::filesystem::remove(drive.path("../listing.txt"));
}

// A full drive for the listing: a tmpfs of one page, filled, as drive letter of its own.
TEST_F(WindowsDirtree, AFullDriveEndsTheListingWith101)
{
    if (::geteuid() != 0) GTEST_SKIP() << "mounting the full drive needs the superuser";
    WineDrive listed(*windowsHost());
    WineDrive full(*windowsHost());
    for (int index = 0; index < 300; ++index) std::filesystem::create_directory(listed.path("folder" + std::to_string(index)));
    Outcome mounted = shell("mount -t tmpfs -o size=4k tmpfs " + shellQuoted(full.scratch.root) + " && head -c 4096 /dev/zero > " +
                            shellQuoted(full.path("filler")) + " 2>/dev/null; true");
    ASSERT_EQ(mounted.status, 0) << mounted.err;
    Outcome outcome = listed.dirtree({full.windowsName("listing.txt")});
    shell("umount " + shellQuoted(full.scratch.root));
    EXPECT_EQ(outcome.status, 101) << outcome.err;
    EXPECT_EQ(reportedNumber(outcome.out), "101");
}

// On the console: the window is cleared first; a break while the listing goes into a file is
// shown at its end.
TEST_F(WindowsDirtree, OnTheConsole)
{
    const Host& host = *windowsHost();
    WineDrive drive(host);
    std::filesystem::create_directories(drive.path("one/two"));
    {
        Terminal terminal(30, 6, host.terminalSetup + "printf 'junk\\njunk'; " + host.shellCommand(host.dirtree),
                          drive.scratch.path("one"));
        EXPECT_EQ(terminal.waitForExit(), 0);
        std::string root = std::string(1, drive.letter) + ":\\";
        EXPECT_EQ(terminal.screen(), root + "\n" + root + "one\\\n" + root + "one\\two\\");
    }
    for (int index = 0; index < 4000; ++index)
        std::filesystem::create_directories(drive.path("many/f" + std::to_string(index % 40) + "/g" + std::to_string(index)));
    Terminal terminal(40, 6, host.terminalSetup + host.shellCommand(host.dirtree) + " " + shellQuoted(drive.windowsName("listing.txt")),
                      drive.scratch.root);
    ASSERT_TRUE(terminal.waitForText("file name is"));
    terminal.sendKeys("C-c");
    EXPECT_EQ(terminal.waitForExit(), 255);
    EXPECT_EQ(screenAfterABreak(host, terminal), "file name is " + drive.windowsName("listing.txt") + "\n^C");
    std::string listing = readFile(drive.path("listing.txt"));
    std::size_t lines = 0;
    for (char character : listing) lines += character == '\n';
    EXPECT_EQ(lines, 1u + 1 + 40 + 4000 + 2) << "the listing runs to its end";
}

}  // namespace
