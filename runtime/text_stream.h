// Line-oriented text streams over disk files, character devices and the Console, each with a
// 128-character buffer of its own. No operation returns an error: failures are stored in
// pendingIoError.
#pragma once

#include "runtime/parameters.h"
#include "runtime/platform/system.h"
#include "runtime/strings.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

enum class StreamState : std::uint8_t { unbound, closed, reading, writing };
enum class StreamTarget : std::uint8_t { file, device, console };

inline constexpr std::uint16_t streamBufferSize = 128;

struct TextStream {
    StreamState state = StreamState::unbound;
    StreamTarget target = StreamTarget::file;  // a file opened for writing may turn out a device
    bool standardHandle = false;               // never released
    platform::Handle handle = platform::noHandle;
    std::uint16_t bufferPosition = 0;          // reading: next character; writing: characters held
    std::uint16_t bufferEnd = 0;               // reading: characters held
    // Reading a disk file: its read-ahead block, where text is taken as it lies once the
    // buffer is empty (nullptr: the buffer is refilled from the handle).
    platform::ReadBlock* block = nullptr;
    // Writing a file or device that the platform gathers for: where, so that text is gathered
    // and handed over without a call (nullptr: through the platform's calls).
    platform::WriteBlock* gathering = nullptr;
    Str255 name;
    bool nameCut = false;  // bound to a parameter longer than a Str255: no file is opened by it
    char buffer[streamBufferSize];
};

inline bool isOpen(const TextStream& stream)
{
    return stream.state == StreamState::reading || stream.state == StreamState::writing;
}

extern TextStream standardInput;
extern TextStream standardOutput;

void bindFile(TextStream& stream, const Str255& name);
// The file the parameter names. One longer than a Str255 holds is never cut into the name of
// another file: opening or creating the stream fails as for a path that is not found.
void bindParameterFile(TextStream& stream, ParameterNumber parameterNumber);
void bindConsole(TextStream& stream);

void openForReading(TextStream& stream);
void createForWriting(TextStream& stream);
inline void flushStream(TextStream& stream);
void closeStream(TextStream& stream);

Str255 readString(TextStream& stream, std::uint8_t maximumLength);
// readString into the caller's room for maximumLength characters, any of which it may write;
// returns the length read.
inline std::uint8_t readStringInto(TextStream& stream, std::uint8_t maximumLength, char* into);
inline void skipLine(TextStream& stream);
inline bool atEndOfFile(TextStream& stream);

void writeString(TextStream& stream, const Str255& text, std::int16_t width);
inline void writeString(TextStream& stream, std::string_view text, std::int16_t width);
void writeInteger(TextStream& stream, std::int32_t value, std::int16_t width);
void writeLineEnd(TextStream& stream);
inline void endWrite(TextStream& stream);

#include "runtime/internal/quick_reads.h"
#include "runtime/internal/quick_writes.h"
