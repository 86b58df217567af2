// Win32 error codes as the old system's error numbers, in the table and through the requests.
#include "runtime/platform/system.h"
#include "runtime/platform/windows/error_numbers.h"
#include "support/scratch.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <windows.h>

namespace {

TEST(ErrorNumbers, Table)
{
    // Several codes share one number. Both memory codes give 8, and a broken pipe or a pipe being
    // closed counts as a write fault, 160. The last row's codes for sharing, names and a full disk
    // give 162, the same as a general failure, so a caller cannot tell these apart.
    struct Case {
        DWORD code;
        platform::ErrorNumber expected;
    } cases[] = {
        {ERROR_FILE_NOT_FOUND, 2},      {ERROR_PATH_NOT_FOUND, 3},     {ERROR_TOO_MANY_OPEN_FILES, 4},
        {ERROR_ACCESS_DENIED, 5},       {ERROR_INVALID_HANDLE, 6},     {ERROR_NOT_ENOUGH_MEMORY, 8},
        {ERROR_OUTOFMEMORY, 8},         {ERROR_INVALID_DRIVE, 15},     {ERROR_NO_MORE_FILES, 18},
        {ERROR_WRITE_PROTECT, 150},     {ERROR_BAD_UNIT, 151},         {ERROR_NOT_READY, 152},
        {ERROR_CRC, 154},               {ERROR_SECTOR_NOT_FOUND, 158}, {ERROR_OUT_OF_PAPER, 159},
        {ERROR_WRITE_FAULT, 160},       {ERROR_READ_FAULT, 161},       {ERROR_GEN_FAILURE, 162},
        {ERROR_BROKEN_PIPE, 160},       {ERROR_NO_DATA, 160},          {ERROR_INVALID_PARAMETER, 162},
        {ERROR_SHARING_VIOLATION, 162}, {ERROR_INVALID_NAME, 162},     {ERROR_DISK_FULL, 162},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::windowsHost::errorNumberFor(c.code), c.expected) << "code " << c.code;
}

TEST(ErrorNumbers, ThroughTheRequests)
{
    Scratch scratch;
    writeFile(scratch.path("file"), "x");
    std::filesystem::create_directory(scratch.path("folder"));
    writeFile(scratch.path("locked"), "x");
    std::wstring locked = std::filesystem::path(scratch.path("locked")).wstring();
    ::SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_READONLY);
    // Wine keeps read-only as the file's Unix permissions, which a superuser does not meet.
    HANDLE writable = ::CreateFileW(locked.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // The attempt to open for writing is only a probe: OPEN_EXISTING leaves the content alone, and
    // a failure shows that the attribute is enforced. Where it is not, the case for this file is
    // passed over below.
    bool readOnlyHolds = writable == INVALID_HANDLE_VALUE;
    // The probe opened the file with no sharing. Left open, it would turn later requests for the
    // file into sharing violations.
    if (!readOnlyHolds) ::CloseHandle(writable);

    // The flag picks the request: create or open. A missing last name gives 2 on opening, a
    // missing directory above it gives 3 either way, and a folder gives 5 either way. The two
    // cases with 0 show that the requests do succeed on ordinary names.
    struct Case {
        bool create;
        std::string name;
        platform::ErrorNumber expected;
    } cases[] = {
        {false, scratch.path("missing"), 2},     {false, scratch.path("missing/name"), 3},
        {false, scratch.path("folder"), 5},      {true, scratch.path("folder"), 5},
        {true, scratch.path("missing/name"), 3}, {true, scratch.path("locked"), 5},
        {false, scratch.path("file"), 0},        {true, scratch.path("new"), 0},
    };
    for (const Case& c : cases) {
        if (c.name == scratch.path("locked") && !readOnlyHolds) continue;
        platform::Handle handle = platform::noHandle;
        platform::ErrorNumber got = c.create ? platform::createFile(c.name.c_str(), handle)
                                             : platform::openFile(c.name.c_str(), handle);
        EXPECT_EQ(got, c.expected) << (c.create ? "create " : "open ") << c.name;
        // A handle exists only after success. Closing it here also lets the scratch directory be
        // removed, since Windows keeps a file that is still open.
        if (got == 0) platform::closeHandle(handle);
    }
    ::SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Devices are opened, not created, and count as character devices; a disk file does not.
TEST(ErrorNumbers, DevicesAndFiles)
{
    Scratch scratch;
    platform::Handle device = platform::noHandle;
    ASSERT_EQ(platform::createFile("NUL", device), 0);
    EXPECT_TRUE(platform::isCharacterDevice(device));
    // It starts as false and is checked after both calls, so the write or the flush must have set
    // it for the test to pass.
    bool allTaken = false;
    EXPECT_EQ(platform::writeHandle(device, "text", 4, allTaken), 0);
    EXPECT_EQ(platform::flushHandle(device, allTaken), 0);
    EXPECT_TRUE(allTaken);
    platform::closeHandle(device);

    platform::Handle file = platform::noHandle;
    ASSERT_EQ(platform::createFile(scratch.path("file").c_str(), file), 0);
    EXPECT_FALSE(platform::isCharacterDevice(file));
    platform::closeHandle(file);
}

}  // namespace
