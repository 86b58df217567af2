// A small program over the runtime for the process-level tests. Each argument is one step,
// "name" or "name=value", done in order; after the last step the program ends with status 0.
#include "runtime/console.h"
#include "runtime/heap.h"
#include "runtime/internal/heap_setup.h"
#include "runtime/io_error.h"
#include "runtime/internal/parameter_split.h"
#include "runtime/platform/host.h"
#include "runtime/platform/system.h"
#include "runtime/process.h"
#include "runtime/stack.h"
#include "runtime/internal/stream_handover.h"
#include "runtime/text_stream.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

TextStream file;

std::string decodeHex(const std::string& hex)
{
    std::string bytes;
    for (std::size_t index = 0; index + 1 < hex.size(); index += 2)
        bytes += char(std::stoi(hex.substr(index, 2), nullptr, 16));
    return bytes;
}

void writeConsole(const std::string& text)
{
    writeString(standardOutput, toStr255(text), 0);
    endWrite(standardOutput);
}

// Goes deeper until the stack test stops it.
int recurse(int depth)
{
    checkStack(1000);
    volatile char frame[1000];
    frame[depth % 1000] = char(depth);
    return depth < 100000000 ? recurse(depth + 1) + frame[0] : 0;
}

void sleepFor(int milliseconds)
{
    // Sleeps the whole time even when a signal arrives.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void step(const std::string& name, const std::string& value)
{
    if (name == "halt") haltProgram(std::int16_t(std::stoi(value)));
    else if (name == "error") runtimeError(std::uint16_t(std::stoi(value)));
    else if (name == "missing") {
        bindFile(file, toStr255("no-such-file"));
        openForReading(file);
        checkIo();  // report-here
        // A call on the next line: a report placed at the return address would name it.
        closeStream(file);
    } else if (name == "say") {
        writeString(standardOutput, toStr255(value), 0);
        writeLineEnd(standardOutput);
    } else if (name == "bytes") writeConsole(decodeHex(value));
    else if (name == "text") writeConsole(value);
    else if (name == "clear") clearScreen();
    else if (name == "file") {
        bindFile(file, toStr255(value));
        createForWriting(file);
        checkIo();
    } else if (name == "stdout") {
        bindStandardHandle(file, platform::standardOutputHandle);
        createForWriting(file);
        checkIo();
    } else if (name == "put") {
        writeString(file, toStr255(value), 0);
        endWrite(file);
    } else if (name == "fill") {
        for (int count = std::stoi(value); count > 0; --count) writeString(file, toStr255("x"), 0);
        endWrite(file);
    } else if (name == "flush") flushStream(file);
    else if (name == "close") closeStream(file);
    else if (name == "check") checkIo();
    else if (name == "read") {
        bindFile(file, toStr255(value));
        openForReading(file);
        checkIo();
        Str255 line = readString(file, 255);
        checkIo();
        writeConsole(std::string(view(line)));
    } else if (name == "stack") recurse(0);
    else if (name == "frame") checkStack(std::uint16_t(std::stoul(value)));
    else if (name == "heap") {
        limitHeap(std::size_t(std::stoul(value)));
        for (;;) allocateBlock(1000);
    } else if (name == "badrelease") {
        int notOnTheHeap = 0;
        releaseBlock(&notOnTheHeap, 4);
    } else if (name == "spin")
        for (long count = 0;; ++count) writeConsole("tick " + std::to_string(count) + "\r\n");
    // What the drive's file system keeps, as the searches see it.
    else if (name == "keeps")
        writeConsole(platform::host::driveKeeps().positions ? "positions\r\n" : "no positions\r\n");
    else if (name == "counts")
        writeConsole(platform::host::driveKeeps().linkCounts ? "link counts\r\n" : "no link counts\r\n");
    // Whether the host knows, without opening it, that the directory (below the drive's root, in
    // the old syntax) holds no directory.
    else if (name == "leaf")
        writeConsole(platform::host::holdsNoDirectory(value.c_str()) ? "leaf\r\n" : "not known\r\n");
    // Waits until a break has arrived, without writing to the Console.
    else if (name == "waitbreak")
        while (breakPending.load(std::memory_order_seq_cst) == 0) sleepFor(5);
    // A step it does not know is a test's mistake: it must not pass as a step done.
    else {
        std::fprintf(stderr, "probe: no step named \"%s\"\n", name.c_str());
        haltProgram(125);
    }
}

}  // namespace

int main(int argumentCount, char** arguments)
{
    startRuntime(argumentCount, arguments);
    startConsole();
    // The steps are the parameters as the runtime splits them, so that every host gives the
    // probe the same text (Windows' C library would give it in the ANSI code page).
    std::string_view tail = platform::commandTail();
    for (ParameterNumber index = 1; index <= countParameters(tail); ++index) {
        std::string argument(wholeParameterIn(tail, index));
        std::size_t equals = argument.find('=');
        step(argument.substr(0, equals), equals == std::string::npos ? "" : argument.substr(equals + 1));
    }
    haltProgram(0);
}
