// What the request implementations need to know of the notifications the process took over.
#pragma once

namespace platform::posix {

// True when a break arrived while the break is taken over and has not been acted on.
bool breakArrived();

// Hands a break that ended a wait for input to the process's Ctrl-C handler.
void raiseControlC();

// SIGTERM, SIGHUP and SIGQUIT still end the process, but put the terminal's settings back
// first, and only between system calls, so that a write in progress is not torn.
void takeOverFatalSignals();
void giveBackFatalSignals();

}  // namespace platform::posix
