// Process requests on POSIX: the command tail, termination, the notifications the process takes
// over for its run, and where its stack and code lie.
#include "runtime/platform/posix/notifications.h"
#include "runtime/platform/system.h"

#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <unistd.h>

// The first byte of the program's load image, provided by the linker.
extern "C" const char __executable_start;

namespace platform {
namespace {

std::string tail;

ControlCHandler controlCHandler = nullptr;
struct sigaction savedPipeAction {};
struct sigaction savedFileSizeAction {};
bool notificationsTaken = false;

}  // namespace

void startProcess(int argumentCount, char** arguments)
{
    for (int descriptor = 0; descriptor <= 2; ++descriptor)
        if (::fcntl(descriptor, F_GETFD) < 0 && errno == EBADF)
            ::open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
    tail.clear();
    for (int index = 1; index < argumentCount; ++index) {
        if (index > 1) tail += ' ';
        tail += arguments[index];
    }
}

const char* commandTail() { return tail.c_str(); }

void writeStandardOutput(const char* text, std::size_t length)
{
    while (length > 0) {
        ssize_t put = ::write(standardOutputHandle, text, length);
        if (put < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text += put;
        length -= std::size_t(put);
    }
}

[[noreturn]] void terminate(std::uint8_t status) { ::_exit(status); }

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
