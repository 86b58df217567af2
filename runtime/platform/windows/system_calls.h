// The Win32 calls that the Windows host makes for files, devices and directories, behind one
// table that a test can replace to inject a fault that a real disk cannot be made to give.
#pragma once

#include "runtime/platform/system.h"

#include <windows.h>

namespace platform::windowsHost {

struct SystemCalls {
    HANDLE(WINAPI* createFile)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
    BOOL(WINAPI* readFile)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
    BOOL(WINAPI* writeFile)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
    BOOL(WINAPI* closeHandle)(HANDLE);
    DWORD(WINAPI* getFileType)(HANDLE);
    HANDLE(WINAPI* findFirstFile)(LPCWSTR, FINDEX_INFO_LEVELS, LPVOID, FINDEX_SEARCH_OPS, LPVOID, DWORD);
    BOOL(WINAPI* findNextFile)(HANDLE, LPWIN32_FIND_DATAW);
    BOOL(WINAPI* findClose)(HANDLE);
};

// The system's own calls, unless a test has put others in their place.
extern SystemCalls systemCalls;
SystemCalls hostSystemCalls();

// A Windows handle as the platform carries it, and back.
inline Handle toHandle(HANDLE handle) { return reinterpret_cast<Handle>(handle); }
inline HANDLE toWindowsHandle(Handle handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace platform::windowsHost
