// What the runtime needs of the compiler and the processor beyond the language: where a call
// returns to, where a frame lies, a procedure kept out of line so that both mean its caller, the
// lock rules that Clang's thread-safety analysis checks, and the pause of a loop that waits for
// another thread, and the fetch of memory another thread wrote. Attributes and builtins cannot be
// wrapped in functions, so the first three and the lock rules are macros, here alone, with the
// test for a sanitizer.
#pragma once

#include <cstddef>

#if defined(_MSC_VER)
#include <intrin.h>
#define RUNTIME_NOINLINE __declspec(noinline)
#define RUNTIME_RETURN_ADDRESS() _ReturnAddress()
#define RUNTIME_FRAME_ADDRESS() _AddressOfReturnAddress()
#else
#define RUNTIME_NOINLINE [[gnu::noinline]]
#define RUNTIME_RETURN_ADDRESS() __builtin_return_address(0)
#define RUNTIME_FRAME_ADDRESS() __builtin_frame_address(0)
#endif

// Lock rules (Clang's thread-safety analysis, -Wthread-safety; other compilers ignore them): a
// capability is a lock, or a role only one thread plays; data GUARDED_BY one is touched only
// while it is held, and a procedure that REQUIRES one is called only while it is held.
#if defined(__clang__)
#define RUNTIME_THREAD_ATTRIBUTE(attribute) __attribute__((attribute))
#else
#define RUNTIME_THREAD_ATTRIBUTE(attribute)
#endif
#define CAPABILITY(name) RUNTIME_THREAD_ATTRIBUTE(capability(name))
#define SCOPED_CAPABILITY RUNTIME_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(capability) RUNTIME_THREAD_ATTRIBUTE(guarded_by(capability))
#define REQUIRES(...) RUNTIME_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) RUNTIME_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) RUNTIME_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) RUNTIME_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(capability) RUNTIME_THREAD_ATTRIBUTE(assert_capability(capability))
#define ACQUIRED_BEFORE(...) RUNTIME_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))

// Which sanitizer the build runs under: GCC names it with a macro, Clang with a feature.
#if defined(__has_feature)
#define RUNTIME_HAS_FEATURE(feature) __has_feature(feature)
#else
#define RUNTIME_HAS_FEATURE(feature) 0
#endif

// True under ThreadSanitizer, which keeps one table of descriptors for the whole process.
#if defined(__SANITIZE_THREAD__) || RUNTIME_HAS_FEATURE(thread_sanitizer)
inline constexpr bool threadSanitizedBuild = true;
#else
inline constexpr bool threadSanitizedBuild = false;
#endif

#if defined(__SANITIZE_ADDRESS__) || RUNTIME_HAS_FEATURE(address_sanitizer)
inline constexpr bool addressSanitizedBuild = true;
#else
inline constexpr bool addressSanitizedBuild = false;
#endif

// True in a build under a sanitizer, whose threads need far larger stacks of their own.
inline constexpr bool sanitizedBuild = threadSanitizedBuild || addressSanitizedBuild;

// The size of a processor's cache line: data that different threads change at different times is
// kept in lines of its own, or each change makes the others' copies stale (false sharing: with
// the read-ahead's window counts on the line of its locked state, a warm walk took 25 % longer).
inline constexpr std::size_t cacheLine = 64;

// Tells the processor that the thread spins, waiting for another: it lets the other run.
inline void cpuRelax()
{
#if defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
    _mm_pause();
#elif defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    __asm__ __volatile__("yield");
#endif
}

// Asks the processor to bring memory that another thread wrote into this one's cache before it
// is used.
inline void prefetch(const void* at)
{
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(at);
#else
    (void)at;
#endif
}

// The same, for memory that this thread is about to write.
inline void prefetchForWriting(void* at)
{
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(at, 1);
#else
    (void)at;
#endif
}
