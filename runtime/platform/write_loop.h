// The write loop over the host's one write, with its full-disk and full-device rules: the
// transfers' and the writer's behind the program alike.
#pragma once

#include "runtime/platform/host.h"

#include <cstddef>

namespace platform {

// What a handle is, where the caller knows: a full disk means one thing for a file, another for
// a device.
enum class Target { unknown, file, device };

// What is left of writeAll after a first write that did not take the whole text.
ErrorNumber writeRest(Handle handle, const unsigned char* next, std::size_t length, host::Written written,
                      Target target, bool& allTaken);

// Writes the whole text, continuing after each partial write. A full disk is a short count
// (allTaken false); a device that reports a full disk took nothing: a write fault. Inline, for
// the one write that takes it all is every flush's.
inline ErrorNumber writeAll(Handle handle, const void* text, std::size_t length, Target target, bool& allTaken)
{
    allTaken = true;
    if (length == 0) return 0;
    host::Written written = host::writeSome(handle, text, length);
    if (written.count == length && written.failure == 0) return 0;
    return writeRest(handle, static_cast<const unsigned char*>(text), length, written, target, allTaken);
}

}  // namespace platform
