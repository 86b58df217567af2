// Start-up and termination, shared by both programs.
#include "runtime/process.h"

#include "runtime/internal/compiler.h"
#include "runtime/internal/console_screen.h"
#include "runtime/heap.h"
#include "runtime/internal/heap_setup.h"
#include "runtime/io_error.h"
#include "runtime/platform/system.h"
#include "runtime/stack.h"
#include "runtime/internal/stack_setup.h"
#include "runtime/internal/stream_handover.h"
#include "runtime/internal/termination.h"
#include "runtime/text_stream.h"

#include <string_view>

// Where `strings` finds which build a program is.
extern const char versionText[] = "linemerge and dirtree " PROJECT_VERSION;

std::int16_t exitStatus = 0;
std::atomic<int> breakPending {0};

namespace {

const void* errorLocation = nullptr;
bool terminating = false;

// A break that ends a request waiting for input: the process ends with 255 and the Console
// writes nothing.
void onControlC()
{
    breakPending.store(0, std::memory_order_seq_cst);
    haltProgram(255);
}

char hexDigit(unsigned value) { return "0123456789ABCDEF"[value & 0xF]; }

[[noreturn]] void endProcess(std::int16_t status, const void* location)
{
    exitStatus = status;
    errorLocation = location;
    // A break acted on while standardOutput is closed below ends here, once the notifications
    // are given back.
    if (terminating) {
        platform::giveBackNotifications();
        platform::terminate(std::uint8_t(exitStatus));
    }
    terminating = true;

    // The flushes do not wait for the writer behind the program: a failure of text flushed
    // before the last check, that no hand-over has answered with, ends the run as that check
    // would have ended it had the program written itself.
    bool allTaken = true;
    platform::ErrorNumber late = platform::finishWrites(allTaken);
    if (late == 0 && !allTaken) late = ioError::diskFull;
    if (late != 0 && errorLocation == nullptr && lastCheckAt != nullptr) {
        exitStatus = std::int16_t(late);
        errorLocation = lastCheckAt;
    }
    // Nothing that a program wrote to a file is held back by the way out it takes.
    handOverEveryWritingStream();
    platform::finishWrites(allTaken);
    pendingIoError = 0;
    closeConsole();

    pendingIoError = 0;
    if (isOpen(standardInput)) closeStream(standardInput);
    if (isOpen(standardOutput)) closeStream(standardOutput);
    // The report is written before SIGPIPE gets its own handling back, so that a closed pipe on
    // standard output cannot turn the exit status into a signal.
    if (errorLocation != nullptr) {
        // One less than the return address lies inside the call instruction, so that
        // addr2line names the line of the call.
        ReportLine line = formatReport(exitStatus, platform::codeOffset(errorLocation) - 1);
        platform::writeStandardOutput(line.text, line.length);
    }
    platform::giveBackNotifications();
    platform::terminate(std::uint8_t(exitStatus));
}

}  // namespace

void startRuntime(int argumentCount, char** arguments)
{
    platform::ErrorNumber failure = platform::startProcess(argumentCount, arguments);
    startStackTest();
    startHeap();
    exitStatus = 0;
    errorLocation = nullptr;
    pendingIoError = 0;
    platform::takeOverNotifications(onControlC);
    bindStandardHandle(standardInput, platform::standardInputHandle);
    openForReading(standardInput);
    bindStandardHandle(standardOutput, platform::standardOutputHandle);
    createForWriting(standardOutput);
    if (failure != 0) runtimeError(failure);
}

void startConsole()
{
    openConsole();
    bindConsole(standardInput);
    openForReading(standardInput);
    bindConsole(standardOutput);
    createForWriting(standardOutput);
}

void haltProgram(std::int16_t status) { endProcess(status, nullptr); }

RUNTIME_NOINLINE void runtimeError(std::uint16_t number)
{
    endProcess(std::int16_t(number), RUNTIME_RETURN_ADDRESS());
}

void runtimeErrorAt(std::uint16_t number, const void* location)
{
    endProcess(std::int16_t(number), location);
}

// The offset is written as segment and offset, segment * 16 + offset being the offset again.
ReportLine formatReport(std::int16_t status, std::uint32_t codeOffset)
{
    ReportLine line {};
    auto add = [&line](char character) { line.text[line.length++] = character; };
    for (char character : std::string_view("Runtime error ")) add(character);
    unsigned number = unsigned(status) & 0xFF;
    add(char('0' + number / 100));
    add(char('0' + number / 10 % 10));
    add(char('0' + number % 10));
    for (char character : std::string_view(" at ")) add(character);
    unsigned segment = ((codeOffset >> 16) << 12) & 0xFFFF;
    unsigned offset = codeOffset & 0xFFFF;
    for (int shift = 12; shift >= 0; shift -= 4) add(hexDigit(segment >> shift));
    add(':');
    for (int shift = 12; shift >= 0; shift -= 4) add(hexDigit(offset >> shift));
    for (char character : std::string_view(".\r\n")) add(character);
    return line;
}
