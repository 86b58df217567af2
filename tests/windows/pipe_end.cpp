// pipe_end read NAME [COUNT]: makes the named pipe \\.\pipe\NAME, waits for a program to open
// it, and copies what it writes to standard output (only the first COUNT bytes, then closes).
// pipe_end write NAME: makes the pipe and gives the program that opens it standard input.
// Once the pipe is there it says "ready" on standard error, so that a test can wait for it.
#include <cwchar>
#include <cstdlib>
#include <windows.h>

int wmain(int count, wchar_t** arguments)
{
    if (count < 3) return 2;
    bool reading = std::wcscmp(arguments[1], L"read") == 0;
    long limit = count > 3 ? std::wcstol(arguments[3], nullptr, 10) : -1;
    wchar_t name[256] = L"\\\\.\\pipe\\";
    std::wcsncat(name, arguments[2], 200);
    HANDLE pipe = ::CreateNamedPipeW(name, reading ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND,
                                     PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return 3;
    DWORD said = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), "ready\n", 6, &said, nullptr);
    if (!::ConnectNamedPipe(pipe, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) return 4;
    HANDLE from = reading ? pipe : ::GetStdHandle(STD_INPUT_HANDLE);
    HANDLE to = reading ? ::GetStdHandle(STD_OUTPUT_HANDLE) : pipe;
    char buffer[4096];
    long copied = 0;
    DWORD got = 0;
    while ((limit < 0 || copied < limit) && ::ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        DWORD put = 0;
        ::WriteFile(to, buffer, got, &put, nullptr);
        copied += long(got);
    }
    ::CloseHandle(pipe);
    return 0;
}
