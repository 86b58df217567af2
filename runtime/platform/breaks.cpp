// The break policy, the same on every host: a first break only sets the flag, which the Console
// acts on at its next transfer; a second one before that ends the process at once, as the
// system's Ctrl-C notification does, with "^C" shown once where the screen takes it without a
// wait (a screen that does not drain would hold the end for ever: the "^C" is left out there).
// The host's handler calls breakArrives, in a signal handler or on a thread of the system's:
// everything here is safe there.
#include "runtime/platform/host.h"
#include "runtime/platform/system.h"
#include "runtime/platform/write_behind.h"

#include <atomic>

namespace platform {
namespace {

std::atomic<std::atomic<int>*> breakFlag {nullptr};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);
std::atomic<bool> shownByScreen {false};
ControlCHandler controlCHandler = nullptr;

}  // namespace

void takeOverBreak(std::atomic<int>& flag)
{
    shownByScreen = false;
    breakFlag = &flag;
    host::catchBreaks();
}

void giveBackBreak()
{
    if (breakFlag.load() == nullptr) return;
    host::releaseBreaks();
    breakFlag = nullptr;
}

bool breakShownByScreen() { return shownByScreen; }

void breakArrives(bool shown)
{
    std::atomic<int>* flag = breakFlag;
    if (flag == nullptr) return;
    if (flag->exchange(1) != 0) {
        // What was flushed is in the files, nothing more: a regular file written behind the
        // program is given what the writer had still to write.
        writeBehind::passOnAtOnce();
        static constexpr char caretC[] = "^C\r\n";
        bool echoed = shown || shownByScreen;
        host::writeScreenAtOnce(echoed ? caretC + 2 : caretC, echoed ? 2 : 4);
        host::endAtOnce(255);
    }
    if (shown) shownByScreen = true;
    host::endWaitForBreak();
}

bool breakArrived()
{
    std::atomic<int>* flag = breakFlag;
    return flag != nullptr && *flag != 0;
}

void takeOverNotifications(ControlCHandler onControlC)
{
    controlCHandler = onControlC;
    host::takeOverNotifications();
}

void giveBackNotifications()
{
    host::giveBackNotifications();
    controlCHandler = nullptr;
}

void raiseControlC()
{
    if (controlCHandler != nullptr) controlCHandler();
}

}  // namespace platform
