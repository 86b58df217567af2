// The directory search on Windows: the real hidden and system attributes, dot-names that are
// not hidden, and reparse points that are no directories.
#include "runtime/platform/system.h"
#include "runtime/platform/windows/drive.h"
#include "support/scratch.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>
#include <windows.h>
#include <winioctl.h>

namespace {

namespace attribute = platform::attribute;

std::map<std::string, std::uint8_t> search(const std::string& pattern, std::uint16_t mask,
                                           platform::ErrorNumber* firstError = nullptr)
{
    // Both search calls deliver their result in this record, so it has to be set before the first
    // one. Each round copies the entry out before the next call overwrites it.
    platform::SearchRecord record {};
    platform::setTransferRecord(record);
    std::map<std::string, std::uint8_t> found;
    platform::ErrorNumber error = platform::findFirst(pattern.c_str(), mask);
    if (firstError != nullptr) *firstError = error;
    while (error == 0) {
        found[record.name] = record.attribute;
        error = platform::findNext();
    }
    // Once something was found, only the end of the directory may stop the loop. A search that
    // fails at once is not judged here; the caller gets its error through firstError. The map
    // sorts by name, so results compare in a fixed order whatever order the system lists them in.
    EXPECT_TRUE(found.empty() || error == platform::error::noMoreFiles);
    return found;
}

std::wstring wide(const std::string& path) { return std::filesystem::path(path).wstring(); }

// A junction as Windows' own tools make one: a folder whose reparse data names another.
bool makeJunction(const std::string& path, const std::string& target)
{
    if (!::CreateDirectoryW(wide(path).c_str(), nullptr)) return false;
    // A folder can only be opened as a handle with backup semantics. The second flag opens the
    // folder itself and not what its reparse data names.
    HANDLE folder = ::CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return false;
    std::wstring substitute = L"\\??\\" + std::filesystem::absolute(target).make_preferred().wstring();
    std::wstring print = std::filesystem::absolute(target).make_preferred().wstring();
    std::vector<unsigned char> buffer(1024);
    // The buffer is laid out by hand. The tag takes bytes 0 to 3, the data length 4 and 5, and a
    // reserved word 6 and 7, left zero by the vector. Then come offset and length of the
    // substitute name, offset and length of the print name, and from byte 16 the names themselves.
    auto* header = reinterpret_cast<DWORD*>(buffer.data());
    auto* words = reinterpret_cast<WORD*>(buffer.data() + 4);
    WORD substituteBytes = WORD(substitute.size() * 2), printBytes = WORD(print.size() * 2);
    header[0] = IO_REPARSE_TAG_MOUNT_POINT;
    // The length leaves out the first 8 bytes and counts the four words and both names with their
    // two-byte ends. For a target C:\a the substitute name has 16 bytes and the print name 8: 8 +
    // 16 + 2 + 8 + 2 = 36, and 44 bytes are passed to the system. The print name's offset, counted
    // from the first name, is then 18.
    words[0] = WORD(8 + substituteBytes + 2 + printBytes + 2);
    words[2] = 0;
    words[3] = substituteBytes;
    words[4] = WORD(substituteBytes + 2);
    words[5] = printBytes;
    std::memcpy(buffer.data() + 16, substitute.c_str(), substituteBytes + 2);
    std::memcpy(buffer.data() + 16 + substituteBytes + 2, print.c_str(), printBytes + 2);
    DWORD ignored = 0;
    BOOL made = ::DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(), DWORD(8 + words[0]), nullptr, 0,
                                  &ignored, nullptr);
    ::CloseHandle(folder);
    // A folder without reparse data would be an ordinary directory and turn up in the listings the
    // tests compare, so it is taken away again.
    if (!made) ::RemoveDirectoryW(wide(path).c_str());
    return made != 0;
}

class Search : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"plain", ".dot", "hidden", "system", "both"})
            std::filesystem::create_directory(scratch.path(name));
        writeFile(scratch.path("file.txt"), "x");
        ASSERT_TRUE(::SetFileAttributesW(wide(scratch.path("hidden")).c_str(), FILE_ATTRIBUTE_HIDDEN));
        ASSERT_TRUE(::SetFileAttributesW(wide(scratch.path("system")).c_str(), FILE_ATTRIBUTE_SYSTEM));
        ASSERT_TRUE(::SetFileAttributesW(wide(scratch.path("both")).c_str(),
                                         FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
        // Both links point to "plain", which must exist by now. A host that can make neither still
        // runs the other tests; the flags let only the link tests skip themselves.
        junctionMade = makeJunction(scratch.path("junction"), scratch.path("plain"));
        // A success reported by the call is not enough: the link counts as made only if its
        // attributes can be read afterwards.
        symlinkMade = ::CreateSymbolicLinkW(wide(scratch.path("symlink")).c_str(), wide(scratch.path("plain")).c_str(),
                                            SYMBOLIC_LINK_FLAG_DIRECTORY |
                                                SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0 &&
                      ::GetFileAttributesW(wide(scratch.path("symlink")).c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    void TearDown() override
    {
        // This runs before the scratch member is destroyed, so the directory's removal meets no
        // special attributes and no links that lead back into it. Removing a link this way leaves
        // its target alone. Where a link was never made the call just fails, and its result is not
        // used.
        for (const char* name : {"hidden", "system", "both"})
            ::SetFileAttributesW(wide(scratch.path(name)).c_str(), FILE_ATTRIBUTE_NORMAL);
        ::RemoveDirectoryW(wide(scratch.path("junction")).c_str());
        ::RemoveDirectoryW(wide(scratch.path("symlink")).c_str());
    }
    Scratch scratch;
    bool junctionMade = false;
    bool symlinkMade = false;
};

TEST_F(Search, TheMaskAdmitsHiddenAndSystemByTheirOwnBits)
{
    // An entry needs every one of its own bits in the mask: "both" is missing under hidden alone
    // and under system alone, and appears only when the two are given together. The name ".dot" is
    // there under each mask, as a leading dot hides nothing here.
    struct Case {
        std::uint16_t mask;
        std::vector<std::string> directories;
    } cases[] = {
        {attribute::directory, {".", "..", ".dot", "plain"}},
        {attribute::directory | attribute::hidden, {".", "..", ".dot", "hidden", "plain"}},
        {attribute::directory | attribute::system, {".", "..", ".dot", "plain", "system"}},
        {attribute::directory | attribute::hidden | attribute::system,
         {".", "..", ".dot", "both", "hidden", "plain", "system"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> directories;
        // Plain files come back under these masks as well, so only entries with the directory bit
        // are collected.
        for (const auto& [name, attributes] : search(scratch.path("*.*"), c.mask))
            if (attributes & attribute::directory) directories.push_back(name);
        EXPECT_EQ(directories, c.directories) << "mask " << c.mask;
    }
    auto found = search(scratch.path("*.*"), attribute::directory | attribute::hidden | attribute::system);
    // The 0x16 keeps the directory, hidden and system bits and drops any other attribute the file
    // system may add. "hidden" must therefore come back without the system bit.
    EXPECT_EQ(found["hidden"] & 0x16, attribute::directory | attribute::hidden);
    EXPECT_EQ(found["both"] & 0x16, attribute::directory | attribute::hidden | attribute::system);
    EXPECT_EQ(found["file.txt"] & attribute::directory, 0);
}

// A junction or a directory symbolic link names another folder: it is no directory here, so a
// walk neither lists nor enters it. Named as a path, the folder behind it is still searched.
TEST_F(Search, JunctionsAreNoDirectories)
{
    if (!junctionMade) GTEST_SKIP() << "this host cannot make a junction";
    auto found = search(scratch.path("*.*"), attribute::directory | attribute::hidden | attribute::system);
    // Asking the map for a missing name would add it with the value 0 and pass the next check, so
    // the entry has to be there first. It is listed, only not as a directory.
    ASSERT_TRUE(found.count("junction"));
    EXPECT_EQ(found["junction"] & attribute::directory, 0);
    // The folder behind the junction is empty, so the two entries are "." and "..".
    EXPECT_EQ(search(scratch.path("junction/*.*"), attribute::directory).size(), 2u);
}

TEST_F(Search, DirectorySymbolicLinksAreNoDirectories)
{
    if (!symlinkMade) GTEST_SKIP() << "this host cannot make a directory symbolic link";
    auto found = search(scratch.path("*.*"), attribute::directory | attribute::hidden | attribute::system);
    ASSERT_TRUE(found.count("symlink"));
    EXPECT_EQ(found["symlink"] & attribute::directory, 0);
}

// A symbolic link made by the build's own host (see the test folder's CMakeLists): Wine shows
// it as a reparse point.
TEST(SearchOfALink, MadeByTheBuildHostIsNoDirectory)
{
    if (!std::filesystem::exists("link-fixture")) GTEST_SKIP() << "no link was made for this build";
    auto found = search("link-fixture/*.*", attribute::directory | attribute::hidden | attribute::system);
    // The real folder beside the link does carry the bit, which shows that the link lacks it for
    // being a link.
    EXPECT_EQ(found["target"] & attribute::directory, attribute::directory);
    ASSERT_TRUE(found.count("link"));
    EXPECT_EQ(found["link"] & attribute::directory, 0);
}

TEST_F(Search, PatternsAndFailures)
{
    // A mask of 0 still finds ordinary files.
    EXPECT_EQ(search(scratch.path("*.txt"), 0).size(), 1u);
    platform::ErrorNumber error = 0;
    // A directory that exists but holds no match gives noMoreFiles already from the first call; a
    // directory that is missing gives pathNotFound instead.
    EXPECT_TRUE(search(scratch.path("none*.*"), attribute::directory, &error).empty());
    EXPECT_EQ(error, platform::error::noMoreFiles);
    search(scratch.path("missing/*.*"), attribute::directory, &error);
    EXPECT_EQ(error, platform::error::pathNotFound);
    // A fresh record in which no search was begun: going on from it reports the end.
    platform::SearchRecord untouched {};
    platform::setTransferRecord(untouched);
    EXPECT_EQ(platform::findNext(), platform::error::noMoreFiles);
}

// A pattern from the root lies on the current drive.
TEST(CurrentDrive, IsTheCurrentDirectorysLetter)
{
    std::uint8_t drive = 99;
    ASSERT_EQ(platform::currentDrive(drive), 0);
    wchar_t directory[MAX_PATH];
    ::GetCurrentDirectoryW(MAX_PATH, directory);
    // Drives count from 0 for A, so a current directory on C: gives 2.
    EXPECT_EQ(drive, std::uint8_t(std::towupper(directory[0]) - L'A'));
    EXPECT_FALSE(search("\\*.*", attribute::directory).empty());
}

// A network path has no drive letter: no current drive. Wine cannot make one current.
TEST(CurrentDrive, OfADirectory)
{
    struct Case {
        const wchar_t* directory;
        platform::ErrorNumber error;
        std::uint8_t drive;
    } cases[] = {
        {L"C:\\", 0, 2},          {L"t:\\p", 0, 19},           {L"Z:\\work\\main", 0, 25},
        {L"\\\\?\\D:\\x", 0, 3}, {L"\\\\server\\share", 15, 0}, {L"\\\\?\\UNC\\server\\share", 15, 0},
        {L"", 15, 0},
    };
    for (const Case& c : cases) {
        std::uint8_t drive = 99;
        EXPECT_EQ(platform::windowsHost::driveOf(c.directory, drive), c.error);
        if (c.error == 0) {
            EXPECT_EQ(drive, c.drive);
        }
    }
}

}  // namespace
