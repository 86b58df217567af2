// The host's system calls, as the table that the requests call through.
#include "runtime/platform/posix/system_calls.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::posix {
namespace {

int openName(const char* name, int flags, mode_t mode) { return ::open(name, flags, mode); }

int openBelow(int directory, const char* name, int flags, mode_t mode)
{
    return ::openat(directory, name, flags, mode);
}

int openResolved(int directory, const char* name, open_how* how, std::size_t size)
{
    return int(::syscall(SYS_openat2, directory, name, how, size));
}

ssize_t readEntries(int descriptor, void* buffer, std::size_t count)
{
    return ::getdents64(descriptor, buffer, count);
}

}  // namespace

SystemCalls hostSystemCalls()
{
    return {openName, openBelow, openResolved, ::read, ::write, ::close, ::fstat, ::fstatat, readEntries};
}

SystemCalls systemCalls = hostSystemCalls();

}  // namespace platform::posix
