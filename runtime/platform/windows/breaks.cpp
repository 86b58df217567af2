// Ctrl-C and Ctrl-Break on Windows. The handler runs on a thread of the system's: it only sets
// the break flag, and ends a read that waits for input so that the break can end the process.
#include "runtime/platform/system.h"
#include "runtime/platform/windows/breaks.h"

#include <atomic>
#include <windows.h>

namespace platform {
namespace {

std::atomic<std::atomic<int>*> breakFlag {nullptr};
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<bool> readWaiting {false};
HANDLE readingThread = nullptr;
bool handlerInstalled = false;

// A second break while the first still waits for a Console write ends the process at once:
// what was flushed is in the files, nothing more.
[[noreturn]] void endAtSecondBreak()
{
    windows::putBackConsoleModes();
    HANDLE screen = ::CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    DWORD written = 0;
    if (screen == INVALID_HANDLE_VALUE || !::WriteConsoleW(screen, L"^C\r\n", 4, &written, nullptr))
        ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), "^C\r\n", 4, &written, nullptr);
    ::ExitProcess(255);
}

// Cancels the read the main thread waits in. The break may come just before the read starts
// waiting, when there is nothing to cancel yet: it is tried again until the read has ended.
void cancelWaitingRead()
{
    for (int attempt = 0; attempt < 2000 && readWaiting; ++attempt) {
        if (::CancelSynchronousIo(readingThread)) return;
        ::Sleep(1);
    }
}

BOOL WINAPI onControl(DWORD event) { return windows::handleControlEvent(event); }

}  // namespace

bool windows::handleControlEvent(unsigned long event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        // The console closes or the session ends: the system ends the process.
        putBackConsoleModes();
        return false;
    }
    std::atomic<int>* flag = breakFlag;
    if (flag == nullptr) return true;
    if (flag->exchange(1) != 0) endAtSecondBreak();
    cancelWaitingRead();
    return true;
}

void takeOverBreak(std::atomic<int>& flag)
{
    breakFlag = &flag;
    if (readingThread == nullptr)
        ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &readingThread, 0,
                          FALSE, DUPLICATE_SAME_ACCESS);
    if (!handlerInstalled) handlerInstalled = ::SetConsoleCtrlHandler(onControl, TRUE) != 0;
}

void giveBackBreak()
{
    if (handlerInstalled) ::SetConsoleCtrlHandler(onControl, FALSE);
    handlerInstalled = false;
    windows::putBackConsoleModes();
    breakFlag = nullptr;
}

// A Windows console never echoes the break's key.
bool breakShownByScreen() { return false; }

bool windows::breakArrived()
{
    std::atomic<int>* flag = breakFlag;
    return flag != nullptr && *flag != 0;
}

void windows::beginWaitingRead() { readWaiting = true; }
void windows::endWaitingRead() { readWaiting = false; }

}  // namespace platform
