// The pending I/O error: the one number that every failing stream operation stores, and the two
// ways a program handles it.
#pragma once

#include <cstdint>

namespace ioError {
inline constexpr std::uint16_t diskFull = 101;
inline constexpr std::uint16_t notBound = 102;
inline constexpr std::uint16_t notOpen = 103;
inline constexpr std::uint16_t notOpenForReading = 104;
inline constexpr std::uint16_t notOpenForWriting = 105;
}  // namespace ioError

// 0 when no error is pending; a later failure overwrites an earlier one.
extern std::uint16_t pendingIoError;

// Returns the pending number and clears it.
std::uint16_t takeIoError();

// Ends the process with the run-time error report when a number is pending, reported at the
// place of this call; otherwise returns and changes nothing.
void checkIo();
