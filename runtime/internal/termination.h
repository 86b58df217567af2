// The runtime's own ways into the termination: a run-time error located at the call its checks
// were made from, and the report line.
#pragma once

#include <cstdint>

// A run-time error located at a call that the runtime's own checks were made from.
[[noreturn]] void runtimeErrorAt(std::uint16_t number, const void* location);

// Where the last checkIo was called from; nullptr before the first.
extern const void* lastCheckAt;

// The report line for a status and a code offset: "Runtime error 002 at 0000:1234.\r\n".
struct ReportLine {
    char text[40];
    std::uint8_t length;
};
ReportLine formatReport(std::int16_t status, std::uint32_t codeOffset);
