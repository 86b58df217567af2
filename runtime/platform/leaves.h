// A directory that holds no directory is one the walk lists and never enters: where the drive's
// file system says so in its link counts, such a directory is not read. Shared by the read-ahead
// and by the walk's own searches when it reads alone for want of a processor to spare.
#pragma once

#include "runtime/platform/host.h"

#include <cstddef>

namespace platform {

// Opens the directory at path (the old syntax below the drive's root), at depth levels below it,
// unless it is known to hold no directory: then leaf is set and the reader is left closed. The
// open's failure otherwise, with the reader closed; 0 with it open.
ErrorNumber openUnlessLeaf(host::DirectoryReader& reader, const char* path, std::size_t depth, bool& leaf);

}  // namespace platform
