// A lock, and the holding of it, as Clang's thread-safety analysis sees them: std::mutex and
// std::unique_lock carry no annotations. Neither allocates, so a process under a memory limit
// may still take them.
#pragma once

#include "runtime/internal/compiler.h"

#include <condition_variable>
#include <mutex>

class CAPABILITY("lock") Lock {
    friend class Holding;
    std::mutex mutex;
};

// Holds the lock from its making to its end, but between unlock() and lock(); a wait lets the
// lock go until the condition is signalled, and holds it again before it returns.
class SCOPED_CAPABILITY Holding {
public:
    explicit Holding(Lock& lock) ACQUIRE(lock) : held(lock.mutex, std::defer_lock) { take(); }
    ~Holding() RELEASE() {}
    Holding(const Holding&) = delete;
    Holding& operator=(const Holding&) = delete;

    void unlock() RELEASE() { held.unlock(); }
    void lock() ACQUIRE() { take(); }
    void wait(std::condition_variable& condition) { condition.wait(held); }
    template <typename Duration> void waitFor(std::condition_variable& condition, Duration most)
    {
        condition.wait_for(held, most);
    }

private:
    // The lock is held for a few hundred instructions at a time: a thread that finds it taken
    // tries again for about as long before it sleeps, since a sleep and its wake-up cost the
    // sleeper and the holder each a system call and a switch of threads.
    void take()
    {
        for (int attempt = 0; attempt < spinAttempts; ++attempt) {
            if (held.try_lock()) return;
            for (int pause = 0; pause < 8; ++pause) cpuRelax();
        }
        held.lock();
    }
    static constexpr int spinAttempts = 64;

    std::unique_lock<std::mutex> held;
};
