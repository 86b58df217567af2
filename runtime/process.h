// The process frame: start-up, the two ways to end (a halt with a status, a run-time error with
// its one-line report) and the break flag.
#pragma once

#include <csignal>
#include <cstdint>

extern std::int16_t exitStatus;
extern volatile std::sig_atomic_t breakPending;

// The first two steps of every program's entry.
void startRuntime(int argumentCount, char** arguments);
void startConsole();

[[noreturn]] void haltProgram(std::int16_t status);

// Ends the process with number as its status and the report, located at this call.
[[noreturn]] void runtimeError(std::uint16_t number);
