// The drive's root: the directory that every search from the root is opened below, found from the
// current directory and kept open for the whole run.
#pragma once

namespace platform::linuxHost {

// Opens it now unless it is open: a helper's own table of descriptors is copied from the
// process's when it starts, and must hold the root already.
void openDriveRoot();

}  // namespace platform::linuxHost
