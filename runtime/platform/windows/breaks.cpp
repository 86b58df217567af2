// Ctrl-C and Ctrl-Break on Windows. The handler runs on a thread of the system's: it hands the
// break to the shared policy, and ends a read that waits for input so that the break can end
// the process.
#include "runtime/platform/host.h"
#include "runtime/platform/windows/breaks.h"

#include <atomic>
#include <windows.h>

namespace platform {
namespace {

std::atomic<bool> readInProgress {false};
HANDLE readingThread = nullptr;
bool handlerInstalled = false;

BOOL WINAPI onControl(DWORD event) { return windowsHost::handleControlEvent(event); }

}  // namespace

bool windowsHost::handleControlEvent(unsigned long event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        // The console closes or the session ends: the system ends the process.
        putBackConsoleModes();
        return false;
    }
    // A Windows console never echoes the break's key.
    breakArrives(false);
    return true;
}

void host::catchBreaks()
{
    if (readingThread == nullptr)
        ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &readingThread, 0, FALSE,
                          DUPLICATE_SAME_ACCESS);
    if (!handlerInstalled) handlerInstalled = ::SetConsoleCtrlHandler(onControl, TRUE) != 0;
}

void host::releaseBreaks()
{
    if (handlerInstalled) ::SetConsoleCtrlHandler(onControl, FALSE);
    handlerInstalled = false;
    windowsHost::putBackConsoleModes();
}

// Cancels the read the main thread waits in. The break may come just before the read starts
// waiting, when there is nothing to cancel yet: it is tried again until the read has ended.
void host::endWaitForBreak()
{
    for (int attempt = 0; attempt < 2000 && readInProgress.load(std::memory_order_seq_cst); ++attempt) {
        if (::CancelSynchronousIo(readingThread)) return;
        ::Sleep(1);
    }
}

namespace {

struct ScreenText {
    const char* text;
    std::size_t length;
};

DWORD WINAPI writeScreenText(void* given)
{
    const auto& screenText = *static_cast<const ScreenText*>(given);
    HANDLE screen = ::CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  0, nullptr);
    wchar_t wide[8];
    DWORD count = 0, written = 0;
    while (count < screenText.length && count < 8) {
        wide[count] = wchar_t(static_cast<unsigned char>(screenText.text[count]));
        ++count;
    }
    if (screen == INVALID_HANDLE_VALUE || !::WriteConsoleW(screen, wide, count, &written, nullptr))
        writeWhole(host::standardErrorHandle(), screenText.text, screenText.length);
    return 0;
}

}  // namespace

// Windows cannot be asked whether a pipe has room: the text is written on a thread of its own,
// and the end that follows waits for it a moment at most, so that a pipe whose reader has
// stopped never holds the process.
void host::writeScreenAtOnce(const char* text, std::size_t length)
{
    static ScreenText screenText;
    screenText = {text, length};
    HANDLE writer = ::CreateThread(nullptr, 64 * 1024, writeScreenText, &screenText, 0, nullptr);
    if (writer == nullptr) return;
    ::WaitForSingleObject(writer, 100);
    ::CloseHandle(writer);
}

void windowsHost::beginWaitingRead() { readInProgress.store(true, std::memory_order_seq_cst); }
void windowsHost::endWaitingRead() { readInProgress.store(false, std::memory_order_seq_cst); }

}  // namespace platform
