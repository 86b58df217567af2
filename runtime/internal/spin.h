// Waiting for another thread by spinning, for a bounded time: where a processor is to spare, a
// wait of some microseconds costs less so than a sleep and its wake-up, a system call and a
// switch of threads on each side. Safe in a signal handler.
#pragma once

#include "runtime/internal/compiler.h"

#include <chrono>

// True once done() is; false when it was not by the limit.
template <typename Condition>
bool spinUntil(Condition done, std::chrono::microseconds limit)
{
    auto started = std::chrono::steady_clock::now();
    while (!done()) {
        if (std::chrono::steady_clock::now() - started >= limit) return done();
        for (int pause = 0; pause < 64; ++pause) cpuRelax();
    }
    return true;
}
