// The stack test's start: where the stack ends, and the reserve it keeps.
#pragma once

#include <cstddef>

// Room the stack keeps free below every procedure's frame, for the C library calls it makes.
inline constexpr std::size_t stackReserve = 64 * 1024;

void startStackTest();
