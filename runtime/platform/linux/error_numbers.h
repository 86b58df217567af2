// Host error codes (errno) turned into the old system's error numbers.
#pragma once

#include "runtime/platform/system.h"

namespace platform::linuxHost {

enum class Transfer { reading, writing, other };

// ENOENT gives "file not found" here; the callers that know a name tell it from
// "path not found" with pathErrorFor.
ErrorNumber errorNumberFor(int errnoValue, Transfer transfer);

// The number for a failed request on a name: like errorNumberFor, but a missing directory on
// the way to the name gives "path not found".
ErrorNumber pathErrorFor(int errnoValue, const char* name);

// The number for a directory to be searched that could not be opened: one that is missing,
// is no directory, is reached through a link or lies on another filesystem cannot be found
// on the drive.
ErrorNumber openFailureFor(int errnoValue);

}  // namespace platform::linuxHost
