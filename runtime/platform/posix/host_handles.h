// Handles on POSIX: file descriptors.
#pragma once

namespace platform {

using Handle = int;
inline constexpr Handle noHandle = -1;
inline constexpr Handle standardInputHandle = 0;
inline constexpr Handle standardOutputHandle = 1;

}  // namespace platform
