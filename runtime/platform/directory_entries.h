// The one loop that reads a directory, for the search and for the read-ahead alike: the entries
// a search with a mask and a name pattern returns, in the order the host gives them.
#pragma once

#include "runtime/platform/host.h"
#include "runtime/platform/system.h"

#include <cstddef>
#include <cstdint>

namespace platform {

// True when the name matches the old system's pattern: "*" any run of characters, "?" any one;
// "*.*" and "*" match every name, dots or not.
bool matchesPattern(const char* pattern, const char* name, std::size_t length);

// True for a name that the old path syntax cannot carry: one holding its separator "\", or a
// control character, which no old name holds and which would split or forge a line of text
// naming it. Such an entry is a system entry.
bool unfitName(const char* name, std::size_t length);

// Reads entries until one is admitted: its name matches the pattern, and each of its hidden,
// system and directory attributes is in the mask. 0 with the entry and its attributes, or the
// number the search ends with (18 at the end of the directory).
ErrorNumber nextAdmitted(host::DirectoryReader& reader, std::uint16_t attributeMask, const char* namePattern,
                         host::DirectoryEntry& entry, std::uint8_t& attributes);

}  // namespace platform
