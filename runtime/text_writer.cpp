// Writing text streams. Characters collect in the stream's buffer; a full buffer is passed on at
// once, and a device or the Console also gets the buffer at the end of every write statement.
#include "runtime/io_error.h"
#include "runtime/internal/stream_handover.h"
#include "runtime/text_stream.h"

#include <cstring>

namespace {

bool writable(TextStream& stream)
{
    if (stream.state != StreamState::writing) {
        pendingIoError = ioError::notOpenForWriting;
        return false;
    }
    return pendingIoError == 0;
}

// A failed transfer does not stop the put: the characters after it are still put.
void put(TextStream& stream, const char* text, std::size_t length)
{
    while (length > 0) {
        // A buffer's worth or more of a file's or device's text, met by an empty buffer, goes on
        // whole as it stands, saving a copy. What a created file or device is passed is gathered
        // until the flush (a device's: the end of the statement), as the full buffers would
        // be; a standard handle takes it at once, as it would take them.
        if (stream.bufferPosition == 0 && length >= streamBufferSize &&
            stream.target != StreamTarget::console) {
            passText(stream, text, length, true);
            return;
        }
        std::size_t room = streamBufferSize - stream.bufferPosition;
        std::size_t taken = std::min(room, length);
        std::memcpy(stream.buffer + stream.bufferPosition, text, taken);
        stream.bufferPosition = std::uint16_t(stream.bufferPosition + taken);
        text += taken;
        length -= taken;
        if (stream.bufferPosition == streamBufferSize) passOn(stream, true);
    }
}

void putPadded(TextStream& stream, std::string_view text, std::int16_t width)
{
    for (std::int32_t pad = std::int32_t(width) - std::int32_t(text.size()); pad > 0; --pad)
        put(stream, " ", 1);
    put(stream, text.data(), text.size());
}

}  // namespace

void textWriting::writeStringOutOfLine(TextStream& stream, std::string_view text, std::int16_t width)
{
    if (!writable(stream)) return;
    putPadded(stream, text, width);
}

void writeString(TextStream& stream, const Str255& text, std::int16_t width)
{
    writeString(stream, view(text), width);
}

void writeInteger(TextStream& stream, std::int32_t value, std::int16_t width)
{
    if (!writable(stream)) return;
    char digits[12];
    std::size_t start = sizeof digits;
    std::int64_t magnitude = value < 0 ? -std::int64_t(value) : std::int64_t(value);
    do {
        digits[--start] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude > 0);
    if (value < 0) digits[--start] = '-';
    putPadded(stream, std::string_view(digits + start, sizeof digits - start), width);
}

void writeLineEnd(TextStream& stream)
{
    if (writable(stream)) put(stream, "\r\n", 2);
    endWrite(stream);
}

void textWriting::endWriteOutOfLine(TextStream& stream)
{
    if (stream.state != StreamState::writing) {
        pendingIoError = ioError::notOpenForWriting;
        return;
    }
    if (pendingIoError == 0 && stream.target != StreamTarget::file) handOver(stream);
}
