// Reading text streams. A line ends at a carriage return, with a line feed right after it
// belonging to that line end; a Ctrl-Z byte, or the end of the data, ends the text.
#include "runtime/io_error.h"
#include "runtime/text_stream.h"

#include <cstring>

namespace {

constexpr char carriageReturn = 13;
constexpr char lineFeed = 10;
constexpr char controlZ = 26;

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

// The next character without taking it; an empty buffer is refilled first, and a buffer that
// stays empty (no data left, or a failed refill) shows Ctrl-Z.
char look(TextStream& stream)
{
    if (stream.bufferPosition == stream.bufferEnd) {
        stream.bufferPosition = 0;
        stream.bufferEnd = 0;
        // The Console is never read from: it has no data.
        if (stream.target == StreamTarget::console) return controlZ;
        std::uint16_t got = 0;
        platform::ErrorNumber failure =
            platform::readHandle(stream.handle, stream.buffer, streamBufferSize, got);
        if (failure != 0) {
            pendingIoError = failure;
            return controlZ;
        }
        stream.bufferEnd = got;
        if (got == 0) return controlZ;
    }
    return stream.buffer[stream.bufferPosition];
}

}  // namespace

// The length of the run of ordinary characters at text: up to the first carriage return or
// Ctrl-Z, at most length.
static std::size_t ordinaryRun(const char* text, std::size_t length)
{
    const void* lineEnd = std::memchr(text, carriageReturn, length);
    if (lineEnd != nullptr) length = std::size_t(static_cast<const char*>(lineEnd) - text);
    const void* textEnd = std::memchr(text, controlZ, length);
    return textEnd != nullptr ? std::size_t(static_cast<const char*>(textEnd) - text) : length;
}

std::uint8_t readStringInto(TextStream& stream, std::uint8_t maximumLength, char* into)
{
    std::size_t length = 0;
    if (!readable(stream)) return 0;
    while (length < maximumLength) {
        char next = look(stream);
        if (next == carriageReturn || next == controlZ) break;
        // Take the run of ordinary characters that the buffer holds at once.
        const char* start = stream.buffer + stream.bufferPosition;
        std::size_t available = std::size_t(stream.bufferEnd - stream.bufferPosition);
        std::size_t taken = ordinaryRun(start, std::min<std::size_t>(available, maximumLength - length));
        std::memcpy(into + length, start, taken);
        length += taken;
        stream.bufferPosition = std::uint16_t(stream.bufferPosition + taken);
    }
    return std::uint8_t(length);
}

Str255 readString(TextStream& stream, std::uint8_t maximumLength)
{
    Str255 result;
    result.length = readStringInto(stream, maximumLength, result.chars.data());
    return result;
}

void skipLine(TextStream& stream)
{
    if (!readable(stream)) return;
    for (;;) {
        char next = look(stream);
        if (next == controlZ) return;
        if (next == carriageReturn) break;
        const char* start = stream.buffer + stream.bufferPosition;
        stream.bufferPosition = std::uint16_t(
            stream.bufferPosition + ordinaryRun(start, std::size_t(stream.bufferEnd - stream.bufferPosition)));
    }
    ++stream.bufferPosition;
    if (look(stream) == lineFeed) ++stream.bufferPosition;
}

// A stream that cannot be read says it is at its end, so that a loop reading up to the end
// always ends.
bool atEndOfFile(TextStream& stream)
{
    if (!readable(stream)) return true;
    return look(stream) == controlZ;
}
