// The drive's root: the directory that every search from the root is opened below, found from the
// current directory and kept open for the whole run.
#pragma once

#include <cstdint>

namespace platform::linuxHost {

// Opens it now unless it is open, and tells its descriptor (-1 where it could not be opened): a
// helper's own table of descriptors is copied from the process's when it starts, and must hold
// the root already.
int openDriveRoot();

// A kernel's version, as uname names it.
struct Release {
    int major = 0;
    int minor = 0;
};
Release kernelRelease();
// Whether a file system of this type (statfs's f_type) keeps a directory position with its
// entry under that kernel: a search may then read on from an entry's position.
bool positionsStayWithEntries(std::int64_t fileSystemType, Release kernel);
// Whether a file system of this type counts a directory's subdirectories in its link count.
bool linkCountsSubdirectories(std::int64_t fileSystemType);

}  // namespace platform::linuxHost
