// The process on Windows: its command tail, the way out, where its stack and code lie, the
// platform's own threads (the read-ahead's helpers and the writer behind the program) and what
// each costs, their memory, and the clocks.
#include "runtime/platform/host.h"
#include "runtime/platform/windows/breaks.h"
#include "runtime/platform/windows/command_tail.h"
#include "runtime/platform/windows/system_calls.h"
#include "runtime/platform/windows/wide_text.h"

#include <cstdlib>
#include <cwchar>
#include <windows.h>

namespace platform {
namespace {

DWORD WINAPI beginHelper(void* given)
{
    auto* helper = static_cast<host::HelperThread*>(given);
    helper->run(helper->argument);
    return 0;
}

}  // namespace

// The arguments are the process's own command line, whole and unsplit: the C library's split
// would have taken the double quotes away.
ErrorNumber host::startProcess(int, char**, const char*& tail)
{
    // A failing drive answers the request with its error instead of asking the user.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    standardInputHandle = windowsHost::toHandle(::GetStdHandle(STD_INPUT_HANDLE));
    standardOutputHandle = windowsHost::toHandle(::GetStdHandle(STD_OUTPUT_HANDLE));
    const wchar_t* arguments = windowsHost::afterProgramName(::GetCommandLineW());
    // Each UTF-16 unit takes at most three bytes.
    std::size_t wideLength = std::wcslen(arguments);
    auto* converted = static_cast<char*>(std::malloc(3 * wideLength + 1));
    if (converted == nullptr) return error::notEnoughMemory;
    windowsHost::toUtf8(arguments, wideLength, converted, 3 * wideLength + 1);
    tail = converted;
    return 0;
}

// Windows has no notification for a closed pipe or a file size limit: those writes fail with
// an error code of their own.
void host::takeOverNotifications() {}
void host::giveBackNotifications() {}

// TerminateProcess, not ExitProcess: a helper stopped in the middle of a call could hold a lock
// that the libraries' own ends of the process would wait for.
void host::endAtOnce(std::uint8_t status)
{
    windowsHost::putBackConsoleModes();
    ::TerminateProcess(::GetCurrentProcess(), status);
    ::ExitProcess(status);
}

// The reserve that the stack test keeps covers the guard page and what the C library needs.
const char* stackLowerLimit()
{
    ULONG_PTR lowest = 0, highest = 0;
    ::GetCurrentThreadStackLimits(&lowest, &highest);
    return reinterpret_cast<const char*>(lowest);
}

std::uint32_t codeOffset(const void* address)
{
    const char* imageBase = reinterpret_cast<const char*>(::GetModuleHandleW(nullptr));
    return std::uint32_t(static_cast<const char*>(address) - imageBase);
}

// A helper runs on a small stack; the console's break handler runs on a thread of the system's,
// so a helper takes no break.
bool host::startHelper(HelperThread& helper)
{
    HANDLE thread = ::CreateThread(nullptr, helper.stackSize, beginHelper, &helper, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) return false;
    helper.handle = reinterpret_cast<std::uintptr_t>(thread);
    return true;
}

// The stack's reservation, and the system's own per thread: under Wine about 0.85 MiB each
// (8 helpers peaked at 24 MiB on a copy of /usr/share, 16 at 33 MiB).
std::size_t host::helperFootprint() { return 1024 * 1024; }

void host::joinHelper(HelperThread& helper)
{
    HANDLE thread = reinterpret_cast<HANDLE>(helper.handle);
    ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
    helper.handle = 0;
}

// The process heap serves every thread.
void host::prepareHelperMemory() {}

void* host::reservePages(std::size_t bytes)
{
    return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void host::releasePages(void* pages, std::size_t) { ::VirtualFree(pages, 0, MEM_RELEASE); }

// Windows cannot move committed pages: the caller copies.
void* host::growPages(void*, std::size_t, std::size_t) { return nullptr; }

unsigned host::processors()
{
    DWORD_PTR process = 0, system = 0;
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) return 1;
    unsigned count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
}

// Windows sets no small limit on the handles a process may hold.
std::size_t host::descriptorsLeft() { return 1 << 16; }

std::uint64_t host::threadMicroseconds()
{
    FILETIME created, exited, kernel, user;
    if (!::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
    auto ticks = [](const FILETIME& time) { return std::uint64_t(time.dwHighDateTime) << 32 | time.dwLowDateTime; };
    return (ticks(kernel) + ticks(user)) / 10;
}

std::uint64_t host::wallMicroseconds()
{
    LARGE_INTEGER now, frequency;
    ::QueryPerformanceCounter(&now);
    ::QueryPerformanceFrequency(&frequency);
    std::uint64_t ticks = std::uint64_t(now.QuadPart), perSecond = std::uint64_t(frequency.QuadPart);
    return ticks / perSecond * 1000000 + ticks % perSecond * 1000000 / perSecond;
}

void host::pauseBriefly() { ::Sleep(1); }

}  // namespace platform
