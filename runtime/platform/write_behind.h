// Writing behind the program: the flushed text of one created file or device is handed to a
// writer thread of the platform's own, which passes it to the system in order, in as few writes
// as it can, while the program goes on. Each write the writer makes holds whole flushes, so that
// the file ends where a flush ended after every write it finishes; it is never more than two
// buffers behind. A failure it meets is the outcome of every hand-over after it. Private to the
// runtime; every procedure but passOnAtOnce is the program's thread's.
#pragma once

#include "runtime/platform/write_loop.h"

#include <cstddef>

namespace platform::writeBehind {

// How far behind the writer may be: what it writes, and what the program fills meanwhile.
inline constexpr std::size_t bufferSize = 256 * 1024;

// Whether a file or device created from now on may be written behind (off at first).
void allow(bool allowed);
// A handle just created: the first one while allowed is written behind. True when it is.
bool adopt(Handle handle, Target target);

// Flushed text of the adopted handle: handed to the writer, or written here where there is none
// (the handle's first flush, one processor, no memory for the writer). The outcome is that of
// this write, or of an earlier one the writer made: once one failed, text is dropped and every
// hand-over answers with that failure. A flush that adds nothing does not wait for the writer:
// it answers with what the writer has met so far.
ErrorNumber pass(const void* text, std::size_t count, bool& allTaken);
// Waits until everything handed over is written, or its writing failed; the failure when no
// hand-over has answered with it yet, else 0 and all taken.
ErrorNumber finish(bool& allTaken);
// The adopted handle is closing: what was handed over is written first, and the writer stops.
void close(Handle handle);
// Memory is short: the writer stops and gives its memory back, and the program writes itself
// from then on. False when there was no writer.
bool release();

// Whether a write of the adopted handle's text failed, or the disk took less: the program's next
// check ends the run, and the walk need wait for nothing until then. On any thread.
bool failed();

// The process ends at once (a second break): safe in a signal handler and on any thread. Into a
// regular file, what was flushed and not yet written is written first, once the writer's write
// in progress, which waits for no reader, has ended; into a pipe or a device nothing more is
// written, since that could wait.
void passOnAtOnce();
// A signal from outside ends the process: the writer starts no write, and a write of its in
// progress into a regular file is waited for, so that the file ends where a flush ended. Into a
// pipe nothing is waited for: its pieces are whole. Safe in a signal handler.
void stopForSignal();

}  // namespace platform::writeBehind
