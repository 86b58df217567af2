// Reading text streams. A line ends at a carriage return, with a line feed right after it
// belonging to that line end; a Ctrl-Z byte, or the end of the data, ends the text. The buffer
// is refilled 128 characters at a time; a disk file's text is taken straight from the block the
// platform read it ahead in while the buffer is empty, which is the same text in the same order.
#include "runtime/io_error.h"
#include "runtime/text_stream.h"

#include <algorithm>
#include <bit>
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

// The characters ready to be taken: the buffer's, or when it is empty, a disk file's read-ahead
// block's, where they lie; the buffer is refilled when neither holds any. None ready is the end
// of the data (or a failed refill), which every operation takes for Ctrl-Z.
struct Ready {
    const char* text;
    std::size_t length;
};

inline Ready ready(TextStream& stream)
{
    if (stream.bufferPosition != stream.bufferEnd)
        return {stream.buffer + stream.bufferPosition, std::size_t(stream.bufferEnd - stream.bufferPosition)};
    if (const platform::ReadBlock* block = stream.block; block != nullptr && block->start != block->end)
        return {reinterpret_cast<const char*>(block->data) + block->start, block->end - block->start};
    refill(stream);
    return {stream.buffer, stream.bufferEnd};
}

// Takes count of the characters ready now, from where ready found them.
inline void take(TextStream& stream, std::size_t count)
{
    if (stream.bufferPosition != stream.bufferEnd)
        stream.bufferPosition = std::uint16_t(stream.bufferPosition + count);
    else if (count != 0)
        stream.block->start += count;
}

// The length of the run of ordinary characters at text: up to the first carriage return or
// Ctrl-Z, at most length. One scan for both, eight characters at a time: a byte equal to either
// makes its byte of x ^ pattern zero, and the lowest byte flagged by the zero-byte test is
// always a true zero (a false flag only ever stands above one).
inline std::size_t ordinaryRun(const char* text, std::size_t length)
{
    std::size_t at = 0;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
        constexpr std::uint64_t returns = ones * std::uint8_t(carriageReturn), controlZs = ones * std::uint8_t(controlZ);
        for (; at + 8 <= length; at += 8) {
            std::uint64_t word;
            std::memcpy(&word, text + at, sizeof word);
            std::uint64_t isReturn = word ^ returns, isControlZ = word ^ controlZs;
            std::uint64_t found = (((isReturn - ones) & ~isReturn) | ((isControlZ - ones) & ~isControlZ)) & highs;
            if (found != 0) return at + std::size_t(std::countr_zero(found)) / 8;
        }
    }
    while (at < length && text[at] != carriageReturn && text[at] != controlZ) ++at;
    return at;
}

}  // namespace

std::uint8_t readStringInto(TextStream& stream, std::uint8_t maximumLength, char* into)
{
    if (!readable(stream)) return 0;
    std::size_t length = 0;
    while (length < maximumLength) {
        // The run of ordinary characters ready at once, up to a line end or Ctrl-Z.
        Ready next = ready(stream);
        std::size_t wanted = std::min<std::size_t>(next.length, maximumLength - length);
        std::size_t taken = ordinaryRun(next.text, wanted);
        std::memcpy(into + length, next.text, taken);
        length += taken;
        take(stream, taken);
        if (taken < wanted || next.length == 0) break;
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
        Ready next = ready(stream);
        if (next.length == 0) return;
        std::size_t run = ordinaryRun(next.text, next.length);
        take(stream, run);
        if (run < next.length) {
            if (next.text[run] == controlZ) return;
            break;
        }
    }
    take(stream, 1);  // the carriage return
    Ready next = ready(stream);
    if (next.length > 0 && next.text[0] == lineFeed) take(stream, 1);
}

// A stream that cannot be read says it is at its end, so that a loop reading up to the end
// always ends.
bool atEndOfFile(TextStream& stream)
{
    if (!readable(stream)) return true;
    Ready next = ready(stream);
    return next.length == 0 || next.text[0] == controlZ;
}
