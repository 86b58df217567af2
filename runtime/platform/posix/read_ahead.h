// Reading directories ahead of a depth-first walk, on helper threads of the platform layer, as
// a disk cache would. A directory is read whole into a listing: the entries that a search with
// the mask 10h returns, in directory order, and the error that the search ends with. The walk
// still asks for one directory at a time and gets exactly what reading it then would give on an
// unchanging tree; its subdirectories are read next by the helpers, in the order the walk will
// come to them, within a fixed budget of directories and bytes.
#pragma once

#include "runtime/platform/system.h"

#include <cstdint>

namespace platform::posix {

struct Listing;

// The mask the listings are read for: the walk's, directories and plain files.
inline constexpr std::uint16_t listingMask = attribute::directory;

// The listing of the directory at path (from the drive root, "/" between names, "" for the
// root), read ahead by a helper, waited for while a helper reads it, or read now; nullptr when
// reading ahead is off (one processor, DIRTREE_READ_AHEAD=0, no thread could be started). A
// search on a listing is begun, and must be ended with endListing.
Listing* beginListing(const char* path);

// The directory's opening failed with this number; 0 when it was opened.
ErrorNumber listingOpenFailure(const Listing& listing);
// The entry at position, moving position on; false at the end, with the number the search ends
// with (18, no more files, or the error that reading the directory gave).
bool listingEntry(const Listing& listing, std::size_t& position, std::uint8_t& attribute, const char*& name,
                  std::uint8_t& nameLength, ErrorNumber& endNumber);
void endListing(Listing& listing);

// Stops the helpers and waits for them; called on every way out of the process.
void stopReadingAhead();

}  // namespace platform::posix
