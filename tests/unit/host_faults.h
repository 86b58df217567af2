// Faults put into the host's own system-call table, the same kinds on every host, so that one
// table of cases tests how the transfers meet them.
#pragma once

namespace hostFaults {

enum class Fault {
    partialWrites,      // each write takes at most three bytes
    interruptedWrites,  // every other write is interrupted before it takes anything
    fullDisk,           // the disk takes nothing more
    writeFailure,       // the device fails the write
    readFailure,        // the device fails the read
};

// False where the host has no such fault (a Windows write is never interrupted).
bool inject(Fault fault);
void removeFaults();

}  // namespace hostFaults
