// errno values as the old system's error numbers.
#include "runtime/platform/linux/error_numbers.h"
#include "support/scratch.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace {

using platform::linuxHost::errorNumberFor;
using platform::linuxHost::pathErrorFor;
using platform::linuxHost::Transfer;

// Checks three ways of turning errno into an error number: by the kind of transfer, by the path
// that failed, and for a directory opened for a search. The same errno can give different numbers
// in each, so a change to one mapping need not hold for the others.
TEST(ErrorNumbers, Table)
{
    struct Case {
        int errnoValue;
        // Decides the result for EIO: 161 when reading, 160 when writing and 162 otherwise.
        Transfer transfer;
        platform::ErrorNumber expected;
    } cases[] = {
        {ENOENT, Transfer::other, 2},      {ENOTDIR, Transfer::other, 3},
        {ENAMETOOLONG, Transfer::other, 3}, {ELOOP, Transfer::other, 3},
        {EMFILE, Transfer::other, 4},      {ENFILE, Transfer::other, 4},
        {EACCES, Transfer::other, 5},      {EPERM, Transfer::other, 5},
        {EISDIR, Transfer::other, 5},      {ETXTBSY, Transfer::other, 5},
        {EEXIST, Transfer::other, 5},      {EBADF, Transfer::writing, 6},
        {ENOMEM, Transfer::other, 8},      {EROFS, Transfer::writing, 150},
        {ENXIO, Transfer::reading, 152},   {ENODEV, Transfer::other, 152},
        {EIO, Transfer::reading, 161},     {EIO, Transfer::writing, 160},
        {EIO, Transfer::other, 162},       {EPIPE, Transfer::writing, 160},
        {EINVAL, Transfer::other, 162},    {EOVERFLOW, Transfer::reading, 162},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorNumberFor(c.errnoValue, c.transfer), c.expected) << "errno " << c.errnoValue;
}

TEST(ErrorNumbers, AMissingDirectoryOnTheWayIsPathNotFound)
{
    Scratch scratch;
    writeFile(scratch.path("file"), "x");
    EXPECT_EQ(pathErrorFor(ENOENT, "plain-name"), 2);
    // The parent directory exists and only the last name is missing, so this stays 2; one missing
    // level higher up makes it 3.
    EXPECT_EQ(pathErrorFor(ENOENT, scratch.path("missing").c_str()), 2);
    EXPECT_EQ(pathErrorFor(ENOENT, scratch.path("missing/name").c_str()), 3);
    // The parent exists but is an ordinary file, which counts as a missing directory.
    EXPECT_EQ(pathErrorFor(ENOENT, scratch.path("file/name").c_str()), 3);
    EXPECT_EQ(pathErrorFor(ENOENT, "/name-in-root"), 2);
    // The path refines ENOENT alone: EACCES stays 5 even though the directory is missing.
    EXPECT_EQ(pathErrorFor(EACCES, scratch.path("missing/name").c_str()), 5);
}

TEST(ErrorNumbers, ADirectoryThatCannotBeOpenedForASearch)
{
    // ENOENT is 3 here and not 2, because what is missing is the directory itself.
    struct Case {
        int errnoValue;
        platform::ErrorNumber expected;
    } cases[] = {{ENOENT, 3}, {EXDEV, 3}, {ELOOP, 3}, {ENOTDIR, 3}, {EACCES, 5}, {EMFILE, 4}, {ENOMEM, 8}, {EIO, 162}};
    for (const Case& c : cases)
        EXPECT_EQ(platform::linuxHost::openFailureFor(c.errnoValue), c.expected) << "errno " << c.errnoValue;
}

}  // namespace
