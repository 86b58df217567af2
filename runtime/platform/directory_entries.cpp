// The directory reading loop: a name pattern's match, the names the old path syntax cannot carry,
// and the next entry a search's mask and pattern admit.
#include "runtime/platform/directory_entries.h"

#include <cstring>

namespace platform {

bool matchesPattern(const char* pattern, const char* name, std::size_t length)
{
    if (std::strcmp(pattern, "*.*") == 0 || std::strcmp(pattern, "*") == 0) return true;
    // The star last met and where in the name it was tried: a mismatch later goes back there.
    const char* star = nullptr;
    std::size_t starAt = 0, at = 0;
    while (at < length) {
        if (*pattern == '?' || (*pattern != '\0' && *pattern != '*' && *pattern == name[at])) {
            ++pattern;
            ++at;
        } else if (*pattern == '*') {
            star = pattern++;
            starAt = at;
        } else if (star != nullptr) {
            // The star takes one more character and the rest of the pattern starts over: "*b" on
            // "abcb" matches the first b, fails at c, comes back here and ends on the last b.
            pattern = star + 1;
            at = ++starAt;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == '\0';
}

bool unfitName(const char* name, std::size_t length)
{
    for (std::size_t index = 0; index < length; ++index) {
        auto character = static_cast<unsigned char>(name[index]);
        if (character == '\\' || character < 0x20 || character == 0x7F) return true;
    }
    return false;
}

ErrorNumber nextAdmitted(host::DirectoryReader& reader, std::uint16_t attributeMask, const char* namePattern,
                         host::DirectoryEntry& entry, std::uint8_t& attributes)
{
    for (;;) {
        if (ErrorNumber end = host::readEntry(reader, entry)) return end;
        if (!matchesPattern(namePattern, entry.name, entry.length)) continue;
        attributes = entry.attributes;
        // Set before the mask is tested, so that a search whose mask lacks the system bit passes
        // over such a name.
        if (unfitName(entry.name, entry.length)) attributes |= attribute::system;
        if (admitted(attributes, attributeMask)) return 0;
    }
}

}  // namespace platform
