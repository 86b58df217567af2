// The drive of a directory on Windows.
#pragma once

#include "runtime/platform/system.h"

namespace platform::windowsHost {

// The drive whose letter begins the full path of a directory (C:\x, or \\?\C:\x), in
// either case; 15 (invalid drive) for a network path, which lies on no drive.
ErrorNumber driveOf(const wchar_t* directory, std::uint8_t& drive);

}  // namespace platform::windowsHost
