// The write loop over the host's one write, with its full-disk and full-device rules: the
// transfers', the writer's behind the program and the streams' flush alike (write_loop.cpp).
#pragma once

#include "runtime/platform/host.h"
#include "runtime/platform/system.h"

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

// Text that ends at a line's end: into a pipe, in pieces of at most host::pipeAtomicBytes that
// each end at a line's end, which the system writes whole or not at all even when a signal ends
// the process in the middle of a write, so that a reader never gets a torn line; elsewhere as
// writeAll.
ErrorNumber writeInWholeLines(Handle handle, const unsigned char* text, std::size_t count, Target target, bool pipe,
                              bool& allTaken);

// writeAndFlushHandle where nothing is gathered before the text, or there is no text to add: the
// one write, in line, so that it is made from the caller's own procedure. Every call still open
// when the system call returns costs a return that the processor mispredicts once it is back.
inline ErrorNumber writeAndFlushGathered(Handle handle, WriteBlock& block, const void* text, std::size_t count,
                                         bool& allTaken)
{
    if (block.gathered != 0) {
        text = block.data;
        count = block.gathered;
        block.gathered = 0;
    }
    return writeAll(handle, text, count, block.device ? Target::device : Target::file, allTaken);
}

}  // namespace platform
