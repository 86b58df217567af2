// UTF-8 and UTF-16 each way, and the wide names the Win32 calls take: relative ones from the
// current directory, literal ones (\\?\) for a path that may be long.
#include "runtime/platform/windows/wide_text.h"

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <windows.h>

namespace platform::windowsHost {

// UTF-16 as Windows holds names, lone surrogates included: a lone surrogate is written as the
// three bytes it would have in UTF-8, so that every name Windows can hold comes back the same.
std::size_t toUtf8(const wchar_t* wide, std::size_t wideLength, char* utf8, std::size_t room)
{
    if (room == 0) return 0;
    std::size_t length = 0;
    auto put = [&](std::uint32_t byte) { utf8[length++] = char(byte); };
    for (std::size_t index = 0; index < wideLength; ++index) {
        std::uint32_t codePoint = std::uint16_t(wide[index]);
        bool high = codePoint >= 0xD800 && codePoint <= 0xDBFF;
        if (high && index + 1 < wideLength && wide[index + 1] >= 0xDC00 && wide[index + 1] <= 0xDFFF)
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (std::uint16_t(wide[++index]) - 0xDC00);
        std::size_t size = codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
        if (length + size >= room) {
            utf8[0] = '\0';
            return 0;
        }
        switch (size) {
        case 1: put(codePoint); break;
        case 2:
            put(0xC0 | codePoint >> 6);
            put(0x80 | (codePoint & 0x3F));
            break;
        case 3:
            put(0xE0 | codePoint >> 12);
            put(0x80 | (codePoint >> 6 & 0x3F));
            put(0x80 | (codePoint & 0x3F));
            break;
        default:
            put(0xF0 | codePoint >> 18);
            put(0x80 | (codePoint >> 12 & 0x3F));
            put(0x80 | (codePoint >> 6 & 0x3F));
            put(0x80 | (codePoint & 0x3F));
            break;
        }
    }
    utf8[length] = '\0';
    return length;
}

// The way back. A byte that begins no valid sequence stands for itself, as the character of
// the same number, so that any text converts.
std::size_t toUtf16(const char* utf8, std::size_t utf8Length, wchar_t* wide, std::size_t room)
{
    if (room == 0) return 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8);
    std::size_t length = 0;
    for (std::size_t index = 0; index < utf8Length;) {
        std::uint32_t lead = bytes[index];
        std::size_t size = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
        std::uint32_t codePoint = size == 1 ? lead : size == 2 ? lead & 0x1F : size == 3 ? lead & 0x0F : lead & 0x07;
        bool valid = size > 0 && index + size <= utf8Length;
        for (std::size_t next = 1; valid && next < size; ++next) {
            valid = (bytes[index + next] & 0xC0) == 0x80;
            codePoint = codePoint << 6 | (bytes[index + next] & 0x3F);
        }
        if (valid && (size == 3 && codePoint < 0x800)) valid = false;
        if (valid && (size == 4 && (codePoint < 0x10000 || codePoint > 0x10FFFF))) valid = false;
        if (!valid) {
            codePoint = lead;
            size = 1;
        }
        index += size;
        std::size_t units = codePoint >= 0x10000 ? 2 : 1;
        if (length + units >= room) {
            wide[0] = L'\0';
            return 0;
        }
        if (units == 2) {
            wide[length++] = wchar_t(0xD800 + ((codePoint - 0x10000) >> 10));
            wide[length++] = wchar_t(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
        } else {
            wide[length++] = wchar_t(codePoint);
        }
    }
    wide[length] = L'\0';
    return length;
}

namespace {

// The classic form holds a full path shorter than this.
constexpr std::size_t classicLimit = MAX_PATH - 12;

bool isRelative(const wchar_t* name)
{
    bool rooted = name[0] == L'\\' || name[0] == L'/';
    bool drive = name[0] != L'\0' && name[1] == L':';
    return !rooted && !drive;
}

// The current directory's length, looked up once: the programs never change it.
std::size_t currentDirectoryLength()
{
    static DWORD length = ::GetCurrentDirectoryW(0, nullptr);
    return length;
}

}  // namespace

void toWideName(const char* utf8, WideName& name)
{
    std::size_t length = toUtf16(utf8, std::strlen(utf8), name.text, WideName::capacity);
    name.fits = length > 0 || utf8[0] == '\0';
    if (!name.fits || std::wcsncmp(name.text, L"\\\\?\\", 4) == 0) return;
    std::size_t longest = isRelative(name.text) ? currentDirectoryLength() + length : length;
    if (longest < classicLimit) return;
    // Too long for the classic form: its full path, behind "\\?\" (or "\\?\UNC\" for a
    // network path), where no limit but the system's own applies.
    static wchar_t full[WideName::capacity];
    DWORD fullLength = ::GetFullPathNameW(name.text, WideName::capacity, full, nullptr);
    if (fullLength == 0 || fullLength >= WideName::capacity - 8) {
        name.fits = false;
        return;
    }
    bool network = full[0] == L'\\' && full[1] == L'\\';
    const wchar_t* prefix = network ? L"\\\\?\\UNC\\" : L"\\\\?\\";
    const wchar_t* rest = network ? full + 2 : full;
    std::size_t prefixLength = std::wcslen(prefix);
    std::size_t restLength = std::wcslen(rest);
    if (prefixLength + restLength >= WideName::capacity) {
        name.fits = false;
        return;
    }
    std::wmemcpy(name.text, prefix, prefixLength);
    std::wmemcpy(name.text + prefixLength, rest, restLength + 1);
}

void toLiteralWideName(const char* utf8, WideName& name)
{
    constexpr wchar_t prefix[] = L"\\\\?\\";
    constexpr std::size_t prefixLength = sizeof prefix / sizeof prefix[0] - 1;
    std::wmemcpy(name.text, prefix, prefixLength);
    std::size_t length = toUtf16(utf8, std::strlen(utf8), name.text + prefixLength, WideName::capacity - prefixLength);
    name.fits = length > 0;
}

}  // namespace platform::windowsHost
