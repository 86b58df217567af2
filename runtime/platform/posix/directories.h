// What the directory requests share on POSIX: the drive root, opening a directory below it
// safely, the attributes an entry gets, and the number for a directory that cannot be opened.
#pragma once

#include "runtime/platform/system.h"

#include <dirent.h>
#include <sys/types.h>

namespace platform::posix {

struct DriveRoot {
    int descriptor = -1;
    dev_t device = 0;
    int failure = 0;  // errno of a root that could not be opened
};

// The top directory of the current directory's filesystem, found once.
const DriveRoot& driveRoot();

// Opens a directory below the drive root (or below the current directory), without following
// a symbolic link on the way and without entering another filesystem; -1 with errno.
int openDirectory(const char* relativePath, bool fromRoot);

// The attributes the old system would give the entry.
std::uint8_t attributesOf(int directory, const dirent64& entry);

}  // namespace platform::posix
