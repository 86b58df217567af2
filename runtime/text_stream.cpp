// Binding, opening, flushing and closing text streams, and passing written text on.
#include "runtime/text_stream.h"

#include "runtime/internal/console_screen.h"
#include "runtime/io_error.h"
#include "runtime/parameters.h"
#include "runtime/internal/stream_handover.h"

#include <cstring>

TextStream standardInput;
TextStream standardOutput;

namespace {

// The streams open for writing on a file or device, so that the way out of the process can
// hand their text over. Only compared, never followed, until then.
TextStream* writingStreams[16];

void noteWriting(TextStream& stream)
{
    for (TextStream*& entry : writingStreams) {
        if (entry == &stream) return;
        if (entry == nullptr) {
            entry = &stream;
            return;
        }
    }
}

void forgetWriting(TextStream& stream)
{
    for (TextStream*& entry : writingStreams)
        if (entry == &stream) entry = nullptr;
}

void bindTo(TextStream& stream, StreamTarget target)
{
    forgetWriting(stream);
    stream.state = StreamState::closed;
    stream.target = target;
    stream.standardHandle = false;
    stream.nameCut = false;
    stream.handle = platform::noHandle;
    stream.bufferPosition = 0;
    stream.bufferEnd = 0;
}

// Opens a stream after closing it if it is open; false when it cannot be opened at all.
bool prepareOpen(TextStream& stream)
{
    if (isOpen(stream)) closeStream(stream);
    if (stream.state == StreamState::unbound) {
        pendingIoError = ioError::notBound;
        return false;
    }
    stream.bufferPosition = 0;
    stream.bufferEnd = 0;
    stream.block = nullptr;
    stream.gathering = nullptr;
    return true;
}

// Asks the system to open or create the named file of a file stream; false, with the error
// stored, when it refuses. The Console and the standard handles need no request. A name is
// never cut: a cut one would open or create another file.
bool openNamedFile(TextStream& stream, platform::ErrorNumber (*request)(const char*, platform::Handle&))
{
    if (stream.target == StreamTarget::console || stream.standardHandle) return true;
    if (stream.nameCut) {
        pendingIoError = platform::error::pathNotFound;
        return false;
    }
    char name[256];
    std::memcpy(name, stream.name.chars.data(), stream.name.length);
    name[stream.name.length] = '\0';
    platform::ErrorNumber failure = request(name, stream.handle);
    if (failure != 0) pendingIoError = failure;
    return failure == 0;
}

}  // namespace

void bindFile(TextStream& stream, const Str255& name)
{
    bindTo(stream, StreamTarget::file);
    stream.name = name;
}

void bindParameterFile(TextStream& stream, ParameterNumber parameterNumber)
{
    bindFile(stream, parameterAt(parameterNumber));
    stream.nameCut = !parameterFits(parameterNumber);
}

void bindConsole(TextStream& stream)
{
    bindTo(stream, StreamTarget::console);
    stream.name.length = 0;
}

void bindStandardHandle(TextStream& stream, platform::Handle handle)
{
    bindTo(stream, platform::isCharacterDevice(handle) ? StreamTarget::device : StreamTarget::file);
    stream.standardHandle = true;
    stream.handle = handle;
    stream.name.length = 0;
}

void openForReading(TextStream& stream)
{
    if (!prepareOpen(stream)) return;
    if (!openNamedFile(stream, platform::openFile)) return;
    // A file opened for reading is read as a disk file, whatever its name denotes.
    if (stream.target != StreamTarget::console) {
        stream.target = StreamTarget::file;
        stream.block = platform::readBlockOf(stream.handle);
    }
    stream.state = StreamState::reading;
}

void createForWriting(TextStream& stream)
{
    if (!prepareOpen(stream)) return;
    if (!openNamedFile(stream, platform::createFile)) return;
    if (stream.target != StreamTarget::console) {
        stream.target = platform::isCharacterDevice(stream.handle) ? StreamTarget::device
                                                                   : StreamTarget::file;
        stream.gathering = platform::writeBlockOf(stream.handle);
        noteWriting(stream);
    }
    stream.state = StreamState::writing;
}

void passText(TextStream& stream, const char* text, std::size_t count, bool statementGoesOn)
{
    if (stream.target == StreamTarget::console) {
        transferToConsole(text, count, statementGoesOn);
        return;
    }
    if (count == 0) return;
    bool allTaken = true;
    platform::ErrorNumber failure = platform::writeHandle(stream.handle, text, count, allTaken);
    textWriting::noteTransfer(stream, failure, allTaken);
}

void passOn(TextStream& stream, bool statementGoesOn)
{
    std::uint16_t count = stream.bufferPosition;
    stream.bufferPosition = 0;
    passText(stream, stream.buffer, count, statementGoesOn);
}

void handOver(TextStream& stream)
{
    if (stream.target == StreamTarget::console)
        passOn(stream);
    else
        textWriting::handOverToHandle(stream);
}

void handOverEveryWritingStream()
{
    for (TextStream* stream : writingStreams)
        if (stream != nullptr && stream->state == StreamState::writing) handOver(*stream);
}

void textWriting::flushStreamOutOfLine(TextStream& stream)
{
    if (stream.state == StreamState::writing)
        handOver(stream);
    else if (stream.state != StreamState::reading)
        pendingIoError = ioError::notOpen;
}

void closeStream(TextStream& stream)
{
    if (!isOpen(stream)) {
        pendingIoError = ioError::notOpen;
        return;
    }
    if (stream.state == StreamState::writing) handOver(stream);
    forgetWriting(stream);
    if (stream.target != StreamTarget::console && !stream.standardHandle)
        platform::closeHandle(stream.handle);
    stream.state = StreamState::closed;
    stream.bufferPosition = 0;
    stream.bufferEnd = 0;
    stream.block = nullptr;
    stream.gathering = nullptr;
}
