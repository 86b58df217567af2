// What the request implementations need to know of the notifications the process took over.
#pragma once

#include <atomic>
#include <csetjmp>
#include <csignal>

namespace platform::posix {

// True when a break arrived while the break is taken over and has not been acted on.
bool breakArrived();

// Hands a break that ended a wait for input to the process's Ctrl-C handler.
void raiseControlC();

// SIGTERM, SIGHUP and SIGQUIT still end the process, but only between system calls, so that a
// write in progress is not torn.
void takeOverFatalSignals();
void giveBackFatalSignals();

// Where a break that arrives during a wait leaves it: the wait's own start.
extern sigjmp_buf waitEscape;
extern volatile std::sig_atomic_t waitArmed;
// Called by the break's handler: ends the wait in progress, if there is one.
void escapeWait();
// After a break ended a wait: the break can be taken again.
void afterEscape();

// Runs a call that may wait for another party (an open of a FIFO, a read of a pipe or of a
// terminal) so that a break ends the wait, whether it arrived while the call waited or just
// before it began to: a pending break is tested, and the wait begun, with the handler armed to
// jump back here. False when a break ended it; the call's results are then not to be used.
template <typename Call>
bool waitUnlessBreak(Call call)
{
    if (sigsetjmp(waitEscape, 0) != 0) {
        afterEscape();
        return false;
    }
    waitArmed = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    bool broken = breakArrived();
    if (!broken) call();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    waitArmed = 0;
    return !broken;
}

}  // namespace platform::posix
