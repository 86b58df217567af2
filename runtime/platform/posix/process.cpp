// Process requests on POSIX: the command tail, termination, the notifications the process takes
// over for its run, and where its stack and code lie.
#include "runtime/platform/posix/notifications.h"
#include "runtime/platform/posix/read_ahead.h"
#include "runtime/platform/posix/system_calls.h"
#include "runtime/platform/system.h"

#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <unistd.h>

// The first byte of the program's load image, provided by the linker.
extern "C" const char __executable_start;

namespace platform {
namespace {

const char* tail = "";

constexpr int fatalSignals[] = {SIGTERM, SIGHUP, SIGQUIT};
struct sigaction savedFatalActions[std::size(fatalSignals)] {};
bool fatalSignalsTaken = false;

// Caught rather than left to the default, a signal that ends the process lets a write in
// progress finish whole: the handler runs between system calls.
void endBySignal(int signalNumber)
{
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

ControlCHandler controlCHandler = nullptr;
struct sigaction savedPipeAction {};
struct sigaction savedFileSizeAction {};
bool notificationsTaken = false;

// Keeps a closed standard handle taken, so that no file the program opens gets its number:
// /dev/null where it can be opened, else the root directory as a path-only descriptor, which
// takes no text. False when neither can be had.
bool reserveStandardHandle(int descriptor)
{
    if (::fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF) return true;
    int opened = ::open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
    if (opened < 0) opened = ::open("/", O_PATH | O_DIRECTORY);
    if (opened < 0) return false;
    if (opened == descriptor) return true;
    bool placed = ::dup2(opened, descriptor) == descriptor;
    ::close(opened);
    return placed;
}

}  // namespace

ErrorNumber startProcess(int argumentCount, char** arguments)
{
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (reserveStandardHandle(descriptor)) continue;
        static constexpr char message[] = "cannot keep the standard handles reserved\n";
        ssize_t ignored = ::write(2, message, sizeof message - 1);
        (void)ignored;
        ::_exit(1);
    }
    std::size_t length = 1;
    for (int index = 1; index < argumentCount; ++index) length += std::strlen(arguments[index]) + 1;
    auto* joined = static_cast<char*>(std::malloc(length));
    if (joined == nullptr) return error::notEnoughMemory;
    char* next = joined;
    for (int index = 1; index < argumentCount; ++index) {
        if (index > 1) *next++ = ' ';
        std::size_t size = std::strlen(arguments[index]);
        std::memcpy(next, arguments[index], size);
        next += size;
    }
    *next = '\0';
    tail = joined;
    return 0;
}

const char* commandTail() { return tail; }

void writeStandardOutput(const char* text, std::size_t length)
{
    posix::writeEverything(standardOutputHandle, text, length);
}

[[noreturn]] void terminate(std::uint8_t status)
{
    posix::stopReadingAhead();
    ::_exit(status);
}

// A write to a closed pipe, or one past the file size limit, fails with an error number instead
// of ending the process.
void takeOverNotifications(ControlCHandler onControlC)
{
    controlCHandler = onControlC;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (!notificationsTaken) {
        ::sigaction(SIGPIPE, &ignore, &savedPipeAction);
        ::sigaction(SIGXFSZ, &ignore, &savedFileSizeAction);
        posix::takeOverFatalSignals();
    }
    notificationsTaken = true;
}

void giveBackNotifications()
{
    if (notificationsTaken) {
        ::sigaction(SIGPIPE, &savedPipeAction, nullptr);
        ::sigaction(SIGXFSZ, &savedFileSizeAction, nullptr);
        posix::giveBackFatalSignals();
    }
    notificationsTaken = false;
    controlCHandler = nullptr;
}

void posix::takeOverFatalSignals()
{
    if (fatalSignalsTaken) return;
    struct sigaction onFatal {};
    onFatal.sa_handler = endBySignal;
    sigemptyset(&onFatal.sa_mask);
    // A signal that the parent had ignored (nohup) stays ignored.
    for (std::size_t index = 0; index < std::size(fatalSignals); ++index)
        if (::sigaction(fatalSignals[index], nullptr, &savedFatalActions[index]) == 0 &&
            savedFatalActions[index].sa_handler != SIG_IGN)
            ::sigaction(fatalSignals[index], &onFatal, nullptr);
    fatalSignalsTaken = true;
}

void posix::giveBackFatalSignals()
{
    if (!fatalSignalsTaken) return;
    for (std::size_t index = 0; index < std::size(fatalSignals); ++index)
        ::sigaction(fatalSignals[index], &savedFatalActions[index], nullptr);
    fatalSignalsTaken = false;
}

void posix::raiseControlC()
{
    if (controlCHandler != nullptr) controlCHandler();
}

const char* stackLowerLimit()
{
    pthread_attr_t attributes;
    void* lowest = nullptr;
    std::size_t size = 0;
    if (::pthread_getattr_np(::pthread_self(), &attributes) != 0) return nullptr;
    ::pthread_attr_getstack(&attributes, &lowest, &size);
    ::pthread_attr_destroy(&attributes);
    return static_cast<const char*>(lowest);
}

std::uint32_t codeOffset(const void* address)
{
    return std::uint32_t(static_cast<const char*>(address) - &__executable_start);
}

}  // namespace platform
