// The directory search: directory order, the attribute rules and the attribute mask.
#include "runtime/platform/system.h"
#include "support/scratch.h"

#include <dirent.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

namespace attribute = platform::attribute;

struct Entry {
    std::string name;
    std::uint8_t attribute;
    bool operator==(const Entry&) const = default;
};

// Runs one search to its end. The error of findFirst goes to firstError, which is how a caller
// tells a refused path from a directory with nothing to list: both return an empty list.
std::vector<Entry> search(const std::string& pattern, std::uint16_t mask,
                          platform::ErrorNumber* firstError = nullptr)
{
    platform::SearchRecord record {};
    // findFirst and findNext fill the record set here, so it has to be set before the first call.
    platform::setTransferRecord(record);
    std::vector<Entry> found;
    platform::ErrorNumber error = platform::findFirst(pattern.c_str(), mask);
    if (firstError != nullptr) *firstError = error;
    while (error == 0) {
        found.push_back({record.name, record.attribute});
        error = platform::findNext();
    }
    // Once something was found, only running out of entries may end the loop; an error midway
    // fails the test.
    EXPECT_TRUE(found.empty() || error == platform::error::noMoreFiles);
    return found;
}

// The names as the directory gives them, for the expected order.
std::vector<std::string> directoryOrder(const std::string& path)
{
    std::vector<std::string> names;
    DIR* directory = ::opendir(path.c_str());
    while (const dirent* entry = ::readdir(directory)) names.emplace_back(entry->d_name);
    ::closedir(directory);
    return names;
}

class Search : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Scratch makes its directory below the current one, so the last part of its path is
        // enough for a relative pattern.
        relative = std::filesystem::path(scratch.root).filename().string();
        for (const char* name : {"plain", "sub.dir", ".hidden", "back\\slash", "a", "line\r\nbreak"})
            std::filesystem::create_directory(scratch.path(name));
        writeFile(scratch.path("file.txt"), "x");
        writeFile(scratch.path(".dotfile"), "x");
        // The target is relative to the link itself, so it leads to the sub.dir beside it; the
        // search is still expected to give the link attribute 0, not directory.
        std::filesystem::create_directory_symlink("sub.dir", scratch.path("link"));
        // Every name in the directory needs an entry here, "." and ".." included, because
        // expected() looks names up with at(), which throws on a missing one.
        attributes = {{".", attribute::directory},
                      {"..", attribute::directory},
                      {"plain", attribute::directory},
                      {"sub.dir", attribute::directory},
                      {".hidden", attribute::directory | attribute::hidden},
                      {"back\\slash", attribute::directory | attribute::system},
                      {"line\r\nbreak", attribute::directory | attribute::system},
                      {"a", attribute::directory},
                      {"file.txt", 0},
                      {".dotfile", attribute::hidden},
                      {"link", 0}};
    }

    std::vector<Entry> expected(std::uint16_t mask)
    {
        std::vector<Entry> entries;
        constexpr std::uint8_t special = attribute::hidden | attribute::system | attribute::directory;
        for (const std::string& name : directoryOrder(scratch.root)) {
            std::uint8_t value = attributes.at(name);
            // An entry is left out when it has a special attribute that the mask lacks. With a
            // mask of directory alone, .hidden is dropped for its hidden bit while sub.dir stays;
            // file.txt has none of these bits and passes each mask.
            if ((value & special & ~mask) == 0) entries.push_back({name, value});
        }
        return entries;
    }

    Scratch scratch;
    std::string relative;
    std::map<std::string, std::uint8_t> attributes;
};

TEST_F(Search, EntriesComeInDirectoryOrderWithTheirAttributes)
{
    struct Case {
        std::uint16_t mask;
    } cases[] = {{0}, {attribute::directory}, {attribute::directory | attribute::hidden},
                 {attribute::directory | attribute::hidden | attribute::system}};
    for (const Case& c : cases) {
        EXPECT_EQ(search(relative + "\\*.*", c.mask), expected(c.mask)) << "mask " << c.mask;
        // A plain * has to match the same entries as *.*, names without a dot included.
        EXPECT_EQ(search(relative + "\\*", c.mask), expected(c.mask)) << "mask " << c.mask;
    }
}

TEST_F(Search, FailedSearches)
{
    platform::ErrorNumber error = 0;
    EXPECT_TRUE(search(relative + "\\missing\\*.*", attribute::directory, &error).empty());
    EXPECT_EQ(error, platform::error::pathNotFound);
    // The link's target exists, yet a path through the link has to fail like a missing one.
    EXPECT_TRUE(search(relative + "\\link\\*.*", attribute::directory, &error).empty());
    EXPECT_EQ(error, platform::error::pathNotFound);
    EXPECT_TRUE(search(relative + "\\file.txt\\*.*", attribute::directory, &error).empty());
    EXPECT_EQ(error, platform::error::pathNotFound);
    // The directory exists but holds only "." and "..", which a mask of 0 leaves out, so the error
    // is noMoreFiles rather than pathNotFound.
    EXPECT_TRUE(search(relative + "\\a\\*.*", 0, &error).empty());
    EXPECT_EQ(error, platform::error::noMoreFiles);
    // Nothing above the drive's root can be searched.
    for (const char* pattern : {"\\..\\*.*", "\\..\\..\\*.*", "\\.\\..\\*.*"}) {
        EXPECT_TRUE(search(pattern, attribute::directory, &error).empty()) << pattern;
        EXPECT_EQ(error, platform::error::pathNotFound) << pattern;
    }
}

TEST_F(Search, TwoSearchesKeepTheirOwnState)
{
    platform::SearchRecord outer {}, inner {};
    platform::setTransferRecord(outer);
    ASSERT_EQ(platform::findFirst((relative + "\\*.*").c_str(), 0x16), 0);
    platform::setTransferRecord(inner);
    ASSERT_EQ(platform::findFirst((relative + "\\sub.dir\\*.*").c_str(), 0x16), 0);
    // The name from outer's findFirst is taken only after the inner search has begun, so the inner
    // one must not have written to outer.
    std::vector<std::string> outerNames {outer.name};
    platform::setTransferRecord(outer);
    while (platform::findNext() == 0) outerNames.emplace_back(outer.name);
    EXPECT_EQ(outerNames.size(), directoryOrder(scratch.root).size());
    platform::setTransferRecord(inner);
    EXPECT_EQ(platform::findNext(), 0);  // ".." after "."
    // sub.dir is empty, so findFirst and one findNext use up its two entries; a finished search
    // has to keep reporting its end.
    EXPECT_EQ(platform::findNext(), platform::error::noMoreFiles);
    EXPECT_EQ(platform::findNext(), platform::error::noMoreFiles);
}

}  // namespace
