// What a depth-first walk of the drive asks of the directory search: shared by the walk and by
// the read-ahead that serves it, so that the two agree on which directories the walk will enter.
#pragma once

#include "runtime/platform/system.h"

#include <cstddef>
#include <cstdint>

namespace walk {

// Directories and plain files; hidden and system entries are left out.
inline constexpr std::uint16_t attributeMask = platform::attribute::directory;

// The longest path whose search pattern (path + "*.*") and listing line (drive, ":", path)
// still fit a Str255; a longer one would be cut and name another directory.
inline constexpr std::size_t longestPath = 252;

// True when the walk enters the entry, a child of a directory whose path (with its "\" at both
// ends) has the given length.
inline bool entersEntry(std::uint8_t attributes, const char* name, std::size_t nameLength, std::size_t parentLength)
{
    bool dotOrDotDot = (nameLength == 1 && name[0] == '.') || (nameLength == 2 && name[0] == '.' && name[1] == '.');
    return (attributes & platform::attribute::directory) != 0 && !dotOrDotDot && parentLength + nameLength + 1 <= longestPath;
}

}  // namespace walk
