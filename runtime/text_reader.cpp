// Reading text streams. A line ends at a carriage return, with a line feed right after it
// belonging to that line end; a Ctrl-Z byte, or the end of the data, ends the text. The buffer
// is refilled 128 characters at a time; a disk file's text is taken straight from the block the
// platform read it ahead in while the buffer is empty, which is the same text in the same order.
#include "runtime/io_error.h"
#include "runtime/text_stream.h"

#include <algorithm>
#include <cstring>

using namespace textReading;

namespace {

// What a read operation may do: a stream that cannot be read, or a pending error, makes every
// read operation do nothing.
bool readable(TextStream& stream)
{
    if (stream.state != StreamState::reading) {
        pendingIoError = ioError::notOpenForReading;
        return false;
    }
    return pendingIoError == 0;
}

// Refills the empty buffer from the handle; a buffer that stays empty (no data left, or a
// failed refill) leaves nothing ready, which looks like Ctrl-Z.
void refill(TextStream& stream)
{
    stream.bufferPosition = 0;
    stream.bufferEnd = 0;
    // The Console is never read from: it has no data.
    if (stream.target == StreamTarget::console) return;
    std::uint16_t got = 0;
    platform::ErrorNumber failure = platform::readHandle(stream.handle, stream.buffer, streamBufferSize, got);
    if (failure != 0) {
        pendingIoError = failure;
        return;
    }
    stream.bufferEnd = got;
}

// The characters ready to be taken: those at hand, or when there are none, the buffer's after a
// refill. None ready is the end of the data (or a failed refill), which every operation takes
// for Ctrl-Z.
inline std::string_view ready(TextStream& stream)
{
    std::string_view next = atHand(stream);
    if (!next.empty()) return next;
    refill(stream);
    return {stream.buffer, stream.bufferEnd};
}

}  // namespace

std::uint8_t textReading::readStringIntoOutOfLine(TextStream& stream, std::uint8_t maximumLength, char* into)
{
    if (!readable(stream)) return 0;
    std::size_t length = 0;
    while (length < maximumLength) {
        // The run of ordinary characters ready at once, up to a line end or Ctrl-Z.
        std::string_view next = ready(stream);
        std::size_t wanted = std::min<std::size_t>(next.size(), maximumLength - length);
        std::size_t taken = copyOrdinaryRun(next.data(), wanted, into + length);
        length += taken;
        take(stream, taken);
        if (taken < wanted || next.empty()) break;
    }
    return std::uint8_t(length);
}

Str255 readString(TextStream& stream, std::uint8_t maximumLength)
{
    Str255 result;
    result.length = readStringInto(stream, maximumLength, result.chars.data());
    return result;
}

void textReading::skipLineOutOfLine(TextStream& stream)
{
    if (!readable(stream)) return;
    for (;;) {
        std::string_view next = ready(stream);
        if (next.empty()) return;
        std::size_t run = ordinaryRun(next.data(), next.size());
        take(stream, run);
        if (run < next.size()) {
            if (next[run] == controlZ) return;
            break;
        }
    }
    take(stream, 1);  // the carriage return
    std::string_view next = ready(stream);
    if (!next.empty() && next[0] == lineFeed) take(stream, 1);
}

bool textReading::atEndOfFileOutOfLine(TextStream& stream)
{
    if (!readable(stream)) return true;
    std::string_view next = ready(stream);
    return next.empty() || next[0] == controlZ;
}
