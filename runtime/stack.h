// The stack test made at the entry of every procedure of both programs.
#pragma once

#include <cstddef>
#include <cstdint>

// Ends the process with run-time error 202, located at this call, when a frame of frameSize
// bytes would leave less than the reserve.
void checkStack(std::uint16_t frameSize);
