// The write operations' quick paths, inline as the reads' are: a write that needs no padding
// and a flush of a file or device cost no call of the stream layer's, and where the platform
// gathers for the stream (platform::WriteBlock) none of the platform's either, so that the one
// write a flush makes is called from the program's own procedure. Every call still open when
// the system call returns costs a return that the processor mispredicts once it is back.
// Everything else is done out of line (text_writer.cpp, text_stream.cpp). Included by
// text_stream.h alone.
#pragma once

#include "runtime/io_error.h"
#include "runtime/platform/write_loop.h"
#include "runtime/text_stream.h"

#include <cstring>
#include <string_view>

namespace textWriting {

// Stores the outcome of handing text to a file or device: a disk that took less is full.
inline void noteTransfer(const TextStream& stream, platform::ErrorNumber failure, bool allTaken)
{
    if (failure != 0)
        pendingIoError = failure;
    else if (!allTaken && stream.target == StreamTarget::file)
        pendingIoError = ioError::diskFull;
}

// Passes a file's or device's buffer on with what was gathered before it, in one write, and
// empties the buffer whatever the outcome. Where the platform gathers for the stream and only
// one of the two holds text, that write is made from here.
inline void handOverToHandle(TextStream& stream)
{
    std::uint16_t count = stream.bufferPosition;
    stream.bufferPosition = 0;
    bool allTaken = true;
    platform::WriteBlock* block = stream.gathering;
    platform::ErrorNumber failure =
        block != nullptr && (block->gathered == 0 || count == 0)
            ? platform::writeAndFlushGathered(stream.handle, *block, stream.buffer, count, allTaken)
            : platform::writeAndFlushHandle(stream.handle, stream.buffer, count, allTaken);
    noteTransfer(stream, failure, allTaken);
}

void flushStreamOutOfLine(TextStream& stream);
void writeStringOutOfLine(TextStream& stream, std::string_view text, std::int16_t width);
void endWriteOutOfLine(TextStream& stream);

}  // namespace textWriting

inline void flushStream(TextStream& stream)
{
    if (stream.state == StreamState::writing && stream.target != StreamTarget::console)
        textWriting::handOverToHandle(stream);
    else
        textWriting::flushStreamOutOfLine(stream);
}

// Text that needs no padding is copied into the buffer when it leaves room there (a buffer that
// fills is passed on at once, out of line). A buffer's worth or more that meets an empty buffer
// is passed on whole as it stands, as full buffers would be: here, where the platform gathers
// for the stream and it fits; otherwise out of line.
inline void writeString(TextStream& stream, std::string_view text, std::int16_t width)
{
    bool unpadded = width <= 0 || std::size_t(width) <= text.size();
    if (stream.state == StreamState::writing && pendingIoError == 0 && unpadded) {
        if (stream.bufferPosition + text.size() < streamBufferSize) {
            if (text.empty()) return;  // an empty view may point nowhere
            std::memcpy(stream.buffer + stream.bufferPosition, text.data(), text.size());
            stream.bufferPosition = std::uint16_t(stream.bufferPosition + text.size());
            return;
        }
        platform::WriteBlock* block = stream.gathering;
        if (stream.bufferPosition == 0 && block != nullptr && text.size() <= block->size - block->gathered) {
            std::memcpy(block->data + block->gathered, text.data(), text.size());
            block->gathered += text.size();
            return;
        }
    }
    textWriting::writeStringOutOfLine(stream, text, width);
}

// A disk file's statement ends with nothing to do: its text waits for the flush.
inline void endWrite(TextStream& stream)
{
    if (stream.state == StreamState::writing && stream.target == StreamTarget::file) return;
    textWriting::endWriteOutOfLine(stream);
}
