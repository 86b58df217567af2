// Names through UTF-16 and back: every name Windows can hold, and names longer than MAX_PATH.
#include "runtime/platform/system.h"
#include "runtime/platform/windows/wide_text.h"
#include "support/scratch.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <windows.h>

namespace {

using platform::windowsHost::toUtf16;
using platform::windowsHost::toUtf8;

// The result is read as a C string, so it ends at the first zero byte and toUtf8 has to terminate
// what it writes.
std::string utf8Of(const std::wstring& wide)
{
    char text[1024];
    // A count of 0 means failure, except for an empty name, whose length is 0 as well.
    EXPECT_TRUE(toUtf8(wide.data(), wide.size(), text, sizeof text) > 0 || wide.empty());
    return text;
}

std::wstring utf16Of(const std::string& text)
{
    wchar_t wide[1024];
    toUtf16(text.data(), text.size(), wide, 1024);
    return wide;
}

TEST(WideText, RoundTrips)
{
    const std::wstring names[] = {
        L"plain", L"\u00e9t\u00e9", L"\u6f22\u5b57", L"\U0001F600 face", L"\u00ff\u0100\u07ff\u0800\uffff",
        std::wstring(1, wchar_t(0xD800)) + L"lone high", L"lone low" + std::wstring(1, wchar_t(0xDFFF)),
        std::wstring(1, wchar_t(0xDC00)) + std::wstring(1, wchar_t(0xD800)),
    };
    for (const std::wstring& name : names) EXPECT_EQ(utf16Of(utf8Of(name)), name);
    // A round trip would pass with any reversible encoding, so this pins the bytes: the surrogate
    // pair becomes one sequence of four, not two of three.
    EXPECT_EQ(utf8Of(L"\u00e9\U0001F600"), "\xc3\xa9\xf0\x9f\x98\x80");
}

// Bytes that are no UTF-8 stand for the characters of their own numbers.
TEST(WideText, BytesThatAreNoUtf8)
{
    // The literal is split because "\xffb" would read b as another hex digit.
    EXPECT_EQ(utf16Of("a\xff" "b"), L"a\u00ffb");
    EXPECT_EQ(utf16Of("\xc3"), L"\u00c3");
    // An overlong form of zero: each of its three bytes becomes a character.
    EXPECT_EQ(utf16Of("\xe0\x80\x80"), L"\u00e0\u0080\u0080");
    // This would decode to 0x110000, just above the last code point, U+10FFFF.
    EXPECT_EQ(utf16Of("\xf4\x90\x80\x80"), L"\u00f4\u0090\u0080\u0080");
}

TEST(WideText, ThatDoesNotFit)
{
    char small[4];
    // Two characters of three bytes need six. The first would fit with its terminator, yet nothing
    // is kept: the text is all or empty.
    EXPECT_EQ(toUtf8(L"\u6f22\u5b57", 2, small, sizeof small), 0u);
    EXPECT_EQ(small[0], '\0');
    wchar_t narrow[2];
    // Two units fill the buffer and leave no room for the terminator, so this fails too.
    EXPECT_EQ(toUtf16("ab", 2, narrow, 2), 0u);
}

// A file made under a non-ASCII name holds that name on the disk, and is found again by it.
TEST(WideText, NamesOnTheDisk)
{
    Scratch scratch;
    std::string name = scratch.path("\xc3\xa9t\xc3\xa9 \xe6\xbc\xa2\xe5\xad\x97 \xf0\x9f\x98\x80.txt");
    platform::Handle handle = platform::noHandle;
    ASSERT_EQ(platform::createFile(name.c_str(), handle), 0);
    platform::closeHandle(handle);
    std::wstring wide = utf16Of(scratch.root) + L"/\u00e9t\u00e9 \u6f22\u5b57 \U0001F600.txt";
    // Asking Windows directly catches a wrong conversion that createFile and openFile would share.
    EXPECT_NE(::GetFileAttributesW(wide.c_str()), INVALID_FILE_ATTRIBUTES);
    ASSERT_EQ(platform::openFile(name.c_str(), handle), 0);
    platform::closeHandle(handle);
}

// A name longer than MAX_PATH, relative or full, is created, written and read back.
TEST(WideText, NamesLongerThanMaxPath)
{
    Scratch scratch;
    std::string folder(120, 'd');
    std::wstring wideFolder = L"\\\\?\\" + utf16Of(scratch.root) + L"\\" + utf16Of(folder);
    for (wchar_t& unit : wideFolder)
        if (unit == L'/') unit = L'\\';
    ASSERT_TRUE(::CreateDirectoryW(wideFolder.c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW((wideFolder + L"\\" + utf16Of(folder)).c_str(), nullptr));
    std::string full = scratch.path(folder + "/" + folder + "/" + std::string(150, 'f'));
    ASSERT_GT(full.size(), std::size_t(MAX_PATH));
    // This reaches the same folders only while the current directory is the parent of
    // scratch.root. It mixes both separators on purpose.
    std::string relative = std::filesystem::path(scratch.root).filename().string() + "/" + folder + "\\" + folder + "/" +
                           std::string(140, 'r');
    ASSERT_GT(std::filesystem::current_path().string().size() + relative.size(), std::size_t(MAX_PATH));
    for (const std::string& name : {full, relative}) {
        platform::Handle handle = platform::noHandle;
        ASSERT_EQ(platform::createFile(name.c_str(), handle), 0) << name.size();
        bool allTaken = false;
        EXPECT_EQ(platform::writeHandle(handle, "long", 4, allTaken), 0);
        platform::closeHandle(handle);
        ASSERT_EQ(platform::openFile(name.c_str(), handle), 0);
        char text[8] = {};
        std::uint16_t got = 0;
        EXPECT_EQ(platform::readHandle(handle, text, sizeof text, got), 0);
        EXPECT_EQ(std::string(text, got), "long");
        platform::closeHandle(handle);
    }
}

}  // namespace
