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

// The same, located at a call that the runtime's own checks were made from.
[[noreturn]] void runtimeErrorAt(std::uint16_t number, const void* location);

// The report line for a status and a code offset: "Runtime error 002 at 0000:1234.\r\n".
struct ReportLine {
    char text[40];
    std::uint8_t length;
};
ReportLine formatReport(std::int16_t status, std::uint32_t codeOffset);
