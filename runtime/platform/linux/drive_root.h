// The drive's root: the directory that every search from the root is opened below, found from the
// current directory and kept open for the whole run.
#pragma once

namespace platform::linuxHost {

// Opens it now unless it is open, and tells its descriptor (-1 where it could not be opened): a
// helper's own table of descriptors is copied from the process's when it starts, and must hold
// the root already.
int openDriveRoot();

}  // namespace platform::linuxHost
