// The thread that plays a role only one thread plays (the walk, the program that writes): the
// role's procedures assert it to the thread-safety analysis, and a sanitized build checks that
// the thread is the one kept when the role began.
#pragma once

#include "runtime/internal/compiler.h"

#include <atomic>
#include <cstdlib>
#include <thread>

class RoleThread {
public:
    // Relaxed: kept and checked by the role's own thread.
    void keep() { id.store(std::this_thread::get_id(), std::memory_order_relaxed); }
    void check() const
    {
        if constexpr (sanitizedBuild) {
            std::thread::id kept = id.load(std::memory_order_relaxed);
            if (kept != std::thread::id() && kept != std::this_thread::get_id()) std::abort();
        }
    }

private:
    std::atomic<std::thread::id> id;
};
