// What both hosts share of the transfers: the layer's own area for each handle it opened (the
// read-ahead of a disk file, or the text gathered for a created file or device), and the
// requests readHandle, writeHandle, flushHandle and closeHandle over it. Each host provides the
// few calls below, in its own folder.
#pragma once

#include "runtime/platform/system.h"

#include <cstddef>
#include <cstdint>

namespace platform::areas {

// Tells one file from another whatever its names: device and inode, or volume and file index.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
};

// The area of a handle just opened. False when no memory is left for it (the caller closes the
// handle and fails with 8); a handle for which every slot is taken goes without an area, and
// its transfers go straight to the system.
bool addWriting(Handle handle, bool device, FileIdentity identity);
bool addReading(Handle handle, FileIdentity identity);

}  // namespace platform::areas

// The host's calls under the shared transfers.
namespace platform::host {

// What kind a handle is, where the caller knows it.
enum class Kind { unknown, file, device };

// One read of a disk file into the read-ahead: what the system gives, 0 at the end.
ErrorNumber readBlock(Handle handle, void* buffer, std::size_t size, std::size_t& got);
// One read of a pipe or device, which a break ends (as the system's Ctrl-C notification).
ErrorNumber readWaiting(Handle handle, void* buffer, std::uint16_t count, std::uint16_t& got);
// Writes the whole text, continuing after a partial write. A full disk is a short count
// (allTaken false); a device that reports one took nothing: a write fault.
ErrorNumber writeAll(Handle handle, const unsigned char* text, std::size_t length, Kind kind, bool& allTaken);
void close(Handle handle);

}  // namespace platform::host
