// The process frame: start-up, the two ways to end (a halt with a status, a run-time error with
// its one-line report) and the break flag.
#pragma once

#include <atomic>
#include <cstdint>

extern std::int16_t exitStatus;
// Set by the break, which may arrive on a thread or in a signal handler of its own.
extern std::atomic<int> breakPending;

// The first two steps of every program's entry.
void startRuntime(int argumentCount, char** arguments);
void startConsole();

[[noreturn]] void haltProgram(std::int16_t status);

// Ends the process with number as its status and the report, located at this call.
[[noreturn]] void runtimeError(std::uint16_t number);
