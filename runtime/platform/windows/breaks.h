// What the Windows host's calls need to know of the breaks and the console: Windows runs the
// break handler on a thread of its own.
#pragma once

namespace platform::windowsHost {

// What the handler does with a console control event: Ctrl-C and Ctrl-Break raise the break
// (true: handled); the others are left to the system.
bool handleControlEvent(unsigned long event);

// Around a read that may wait for input: a break that arrives meanwhile cancels it.
void beginWaitingRead();
void endWaitingRead();

// The console's modes as they were found, put back on every way out.
void putBackConsoleModes();

}  // namespace platform::windowsHost
