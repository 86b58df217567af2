// Handles on Windows: the system's own HANDLE values. The standard handles are the process's,
// looked up once when it starts.
#pragma once

namespace platform {

using Handle = void*;
inline constexpr Handle noHandle = nullptr;
extern Handle standardInputHandle;
extern Handle standardOutputHandle;

}  // namespace platform
