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
    shownByScreen.store(false, std::memory_order_relaxed);
    // Release: a handler that finds the flag finds it set up.
    breakFlag.store(&flag, std::memory_order_release);
    host::catchBreaks();
}

void giveBackBreak()
{
    if (breakFlag.load(std::memory_order_relaxed) == nullptr) return;
    host::releaseBreaks();
    breakFlag.store(nullptr, std::memory_order_release);
}

CaretC caretCToShow(bool shownHere)
{
    static constexpr char caretC[] = "^C\r\n";
    bool echoed = shownHere || shownByScreen.load(std::memory_order_seq_cst);
    return echoed ? CaretC {caretC + 2, 2} : CaretC {caretC, 4};
}

void breakArrives(bool shown)
{
    std::atomic<int>* flag = breakFlag.load(std::memory_order_acquire);
    if (flag == nullptr) return;
    // Sequentially consistent, as the program's own reads and clearing of the flag: a break's
    // handler may run on another thread (Windows) as well as in a signal handler.
    if (flag->exchange(1, std::memory_order_seq_cst) != 0) {
        // What was flushed is in the files, nothing more: a regular file written behind the
        // program is given what the writer had still to write.
        writeBehind::passOnAtOnce();
        CaretC rest = caretCToShow(shown);
        host::writeScreenAtOnce(rest.text, rest.length);
        host::endAtOnce(255);
    }
    if (shown) shownByScreen.store(true, std::memory_order_seq_cst);
    host::endWaitForBreak();
}

bool breakArrived()
{
    std::atomic<int>* flag = breakFlag.load(std::memory_order_acquire);
    return flag != nullptr && flag->load(std::memory_order_seq_cst) != 0;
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
