// How the stream layer hands text to its targets, and the streams that the process frame binds
// to its standard handles: the runtime's own, not the programs'.
#pragma once

#include "runtime/text_stream.h"

#include <cstddef>

void bindStandardHandle(TextStream& stream, platform::Handle handle);

// Hands the buffered characters of a stream open for writing to its target and empties the
// buffer, whatever the outcome. statementGoesOn: the buffer filled in the middle of a write.
void passOn(TextStream& stream, bool statementGoesOn = false);
// Passes text on as a full buffer's worth would be, without copying it into the buffer.
void passText(TextStream& stream, const char* text, std::size_t count, bool statementGoesOn);
// Passes the buffer on and has the system take everything passed on so far: the flush points.
void handOver(TextStream& stream);
// At the end of the process: hands over the text of every stream still open for writing.
void handOverEveryWritingStream();
