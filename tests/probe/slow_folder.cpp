// Built into a dirtree of the tests' own: the folder named by SLOW_FOLDER takes for ever to
// read, as a folder on a share that stopped answering does, and the file SLOW_FOLDER.blocked
// says that a read of it has begun. The seam is the Linux host's system-call table.
#include "runtime/platform/linux/system_calls.h"

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using platform::linuxHost::systemCalls;

struct stat slowFolder {};
std::string marker;
ssize_t (*readEntries)(int, void*, std::size_t) = nullptr;

ssize_t readEntriesSlowly(int descriptor, void* buffer, std::size_t count)
{
    struct stat status {};
    if (::fstat(descriptor, &status) == 0 && status.st_ino == slowFolder.st_ino && status.st_dev == slowFolder.st_dev) {
        ::close(::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        for (;;) ::pause();
    }
    return readEntries(descriptor, buffer, count);
}

const bool installed = [] {
    const char* path = std::getenv("SLOW_FOLDER");
    if (path == nullptr || ::stat(path, &slowFolder) != 0) return false;
    marker = std::string(path) + ".blocked";
    readEntries = systemCalls.getdents64;
    systemCalls.getdents64 = readEntriesSlowly;
    return true;
}();

}  // namespace
