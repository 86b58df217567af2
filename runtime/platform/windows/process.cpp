// Process requests on Windows: the command tail, termination, the notifications the process
// takes over for its run, and where its stack and code lie.
#include "runtime/platform/system.h"
#include "runtime/platform/windows/breaks.h"
#include "runtime/platform/windows/command_tail.h"
#include "runtime/platform/windows/wide_text.h"

#include <cstdlib>
#include <cwchar>
#include <windows.h>

namespace platform {

Handle standardInputHandle = noHandle;
Handle standardOutputHandle = noHandle;

namespace {

const char* tail = "";
ControlCHandler controlCHandler = nullptr;

}  // namespace

// The arguments are the process's own command line, whole and unsplit: the C library's split
// would have taken the double quotes away.
ErrorNumber startProcess(int, char**)
{
    // A failing drive answers the request with its error instead of asking the user.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    standardInputHandle = ::GetStdHandle(STD_INPUT_HANDLE);
    standardOutputHandle = ::GetStdHandle(STD_OUTPUT_HANDLE);
    const wchar_t* arguments = windows::afterProgramName(::GetCommandLineW());
    // Each UTF-16 unit takes at most three bytes.
    std::size_t wideLength = std::wcslen(arguments);
    auto* converted = static_cast<char*>(std::malloc(3 * wideLength + 1));
    if (converted == nullptr) return error::notEnoughMemory;
    windows::toUtf8(arguments, wideLength, converted, 3 * wideLength + 1);
    tail = converted;
    return 0;
}

const char* commandTail() { return tail; }

void writeStandardOutput(const char* text, std::size_t length)
{
    while (length > 0) {
        DWORD put = 0;
        if (!::WriteFile(standardOutputHandle, text, DWORD(length), &put, nullptr) || put == 0) return;
        text += put;
        length -= put;
    }
}

[[noreturn]] void terminate(std::uint8_t status)
{
    windows::putBackConsoleModes();
    ::ExitProcess(status);
}

// Windows has no notification for a closed pipe or a file size limit: those writes fail with
// an error code of their own.
void takeOverNotifications(ControlCHandler onControlC) { controlCHandler = onControlC; }

void giveBackNotifications() { controlCHandler = nullptr; }

void windows::raiseControlC()
{
    if (controlCHandler != nullptr) controlCHandler();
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

}  // namespace platform
