// Leaves: near the root a directory is asked before it is opened, since a stat costs a quarter
// of an open, a read and a close; deeper, where the stat's own lookup of every step of the path
// costs more than a leaf saves, the directory opened is asked and only its reading is spared.
// On the bench tree (12 levels at most) asking first everywhere read it in 0.88 of the time
// without leaves on two processors; on the random tree (paths of up to 40 levels) in 1.06.
#include "runtime/platform/leaves.h"

namespace platform {

namespace {

constexpr std::size_t deepestAskedFirst = 12;

}  // namespace

ErrorNumber openUnlessLeaf(host::DirectoryReader& reader, const char* path, std::size_t depth, bool& leaf)
{
    leaf = false;
    bool linkCounts = host::driveKeeps().linkCounts;
    if (linkCounts && depth > 0 && depth <= deepestAskedFirst && host::holdsNoDirectory(path)) {
        leaf = true;
        return 0;
    }
    if (ErrorNumber failure = host::openDirectory(reader, path, true)) return failure;
    if (linkCounts && depth > deepestAskedFirst && host::holdsNoDirectory(reader)) {
        host::closeDirectory(reader);
        leaf = true;
    }
    return 0;
}

}  // namespace platform
