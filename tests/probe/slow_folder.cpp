// Built into a dirtree of the tests' own: the folder named by SLOW_FOLDER takes for ever to
// read, as a folder on a share that stopped answering does, and the file SLOW_FOLDER.blocked
// says that a read of it has begun. The seam is the Linux host's system-call table. With
// SLOW_FOLDER_HOLDS set, the read's table of descriptors is also held by a process of its own
// until the file SLOW_FOLDER.release appears (a minute at most), as the kernel holds a table
// while a read that a file system has in hand outlives the process.
//
// A stat of the slow folder, by its path or opened, takes for ever too, as every look at a folder
// on such a share does.
//
// With AFTER_READING set to a folder, the tree changes once that folder's reading has ended (the
// read that finds no more entries): THEN_MAKE makes a folder, THEN_REMOVE removes one, and
// THEN_NO_DESCRIPTORS leaves no descriptor to open (the limit falls to 0). Such a
// folder's subfolders are read after it, so the change comes between a parent's reading and its
// children's. With NO_LINK_COUNTS set, a stat of a folder by its path fails, as where the system
// has no statx, and one of a folder opened says 1 link, as btrfs does: the walk then reads every
// folder, as it did before it trusted link counts.
//
// With SLOW_WRITE set to a path, the writer's first write to a regular file stops inside a line,
// as the kernel's copy of a large write does between two pages: after its first page, or before
// its last byte when it is no longer than a page (the writer's first write is as long as what was
// flushed before it woke, which a loaded machine can make short). The file SLOW_WRITE.writing
// says so, and the write goes on once SLOW_WRITE.go appears (a minute at most).
#include "runtime/platform/linux/system_calls.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using platform::linuxHost::systemCalls;

struct stat slowFolder {};
std::string marker;
std::string release;
bool holds = false;

// A process that shares the calling thread's table of descriptors, not its memory.
void holdTheTable()
{
    if (::syscall(SYS_clone, CLONE_FILES, nullptr, nullptr, nullptr, nullptr) != 0) return;
    struct timespec tenth {0, 100 * 1000 * 1000};
    for (int tries = 0; tries < 600 && ::access(release.c_str(), F_OK) != 0; ++tries) ::nanosleep(&tenth, nullptr);
    ::syscall(SYS_exit, 0);
}
ssize_t (*readEntries)(int, void*, std::size_t) = nullptr;

[[noreturn]] void neverAnswer()
{
    if (holds) holdTheTable();
    ::close(::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    for (;;) ::pause();
}

ssize_t readEntriesSlowly(int descriptor, void* buffer, std::size_t count)
{
    struct stat status {};
    if (::fstat(descriptor, &status) == 0 && status.st_ino == slowFolder.st_ino && status.st_dev == slowFolder.st_dev)
        neverAnswer();
    return readEntries(descriptor, buffer, count);
}

int (*statDescriptor)(int, struct stat*) = nullptr;

int statDescriptorSlowly(int descriptor, struct stat* status)
{
    int result = statDescriptor(descriptor, status);
    if (result == 0 && status->st_ino == slowFolder.st_ino && status->st_dev == slowFolder.st_dev) neverAnswer();
    return result;
}

int (*statFile)(int, const char*, int, unsigned int, struct statx*) = nullptr;

int statSlowly(int directory, const char* name, int flags, unsigned int mask, struct statx* status)
{
    int result = statFile(directory, name, flags, mask, status);
    if (result == 0 && status->stx_ino == slowFolder.st_ino &&
        ::makedev(status->stx_dev_major, status->stx_dev_minor) == slowFolder.st_dev)
        neverAnswer();
    return result;
}

const bool installed = [] {
    const char* path = std::getenv("SLOW_FOLDER");
    if (path == nullptr || ::stat(path, &slowFolder) != 0) return false;
    marker = std::string(path) + ".blocked";
    release = std::string(path) + ".release";
    holds = std::getenv("SLOW_FOLDER_HOLDS") != nullptr;
    readEntries = systemCalls.getdents64;
    systemCalls.getdents64 = readEntriesSlowly;
    statFile = systemCalls.statx;
    systemCalls.statx = statSlowly;
    statDescriptor = systemCalls.fstat;
    systemCalls.fstat = statDescriptorSlowly;
    return true;
}();

struct stat changedAfter {};
std::atomic<bool> changed {false};
ssize_t (*readEntriesBeforeChange)(int, void*, std::size_t) = nullptr;

ssize_t readEntriesThenChange(int descriptor, void* buffer, std::size_t count)
{
    ssize_t got = readEntriesBeforeChange(descriptor, buffer, count);
    struct stat status {};
    if (got == 0 && ::fstat(descriptor, &status) == 0 && status.st_ino == changedAfter.st_ino &&
        status.st_dev == changedAfter.st_dev && !changed.exchange(true)) {
        if (const char* made = std::getenv("THEN_MAKE")) ::mkdir(made, 0700);
        if (const char* removed = std::getenv("THEN_REMOVE")) ::rmdir(removed);
        // Every open from now on fails, in every thread: the process's table is full.
        if (std::getenv("THEN_NO_DESCRIPTORS") != nullptr) {
            struct rlimit none {0, 0};
            ::getrlimit(RLIMIT_NOFILE, &none);
            none.rlim_cur = 0;
            ::setrlimit(RLIMIT_NOFILE, &none);
        }
    }
    return got;
}

const bool changes = [] {
    const char* path = std::getenv("AFTER_READING");
    if (path == nullptr || ::stat(path, &changedAfter) != 0) return false;
    readEntriesBeforeChange = systemCalls.getdents64;
    systemCalls.getdents64 = readEntriesThenChange;
    return true;
}();

int (*statBeforeCounts)(int, struct stat*) = nullptr;

const bool noLinkCounts = [] {
    if (std::getenv("NO_LINK_COUNTS") == nullptr) return false;
    systemCalls.statx = [](int, const char*, int, unsigned int, struct statx*) {
        errno = ENOSYS;
        return -1;
    };
    statBeforeCounts = systemCalls.fstat;
    systemCalls.fstat = [](int descriptor, struct stat* status) {
        int result = statBeforeCounts(descriptor, status);
        if (result == 0 && S_ISDIR(status->st_mode)) status->st_nlink = 1;
        return result;
    };
    return true;
}();

std::string writing, go;
ssize_t (*writeText)(int, const void*, std::size_t) = nullptr;
std::atomic<bool> slowed {false};

ssize_t writeSlowly(int descriptor, const void* text, std::size_t count)
{
    struct stat status {};
    bool byTheWriter = ::gettid() != ::getpid();
    if (count < 2 || !byTheWriter || ::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) ||
        slowed.exchange(true))
        return writeText(descriptor, text, count);
    // Inside a line: after the first page, or, in a shorter write, before its last byte.
    const char* bytes = static_cast<const char*>(text);
    std::size_t first = count <= 4096 ? count - 1 : bytes[4095] == '\n' ? 4095 : 4096;
    ssize_t put = writeText(descriptor, bytes, first);
    if (put != ssize_t(first)) return put;
    ::close(::open(writing.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    struct timespec millisecond {0, 1000 * 1000};
    for (int tries = 0; tries < 60000 && ::access(go.c_str(), F_OK) != 0; ++tries) ::nanosleep(&millisecond, nullptr);
    std::size_t done = first;
    while (done < count) {
        put = writeText(descriptor, bytes + done, count - done);
        if (put <= 0) break;
        done += std::size_t(put);
    }
    return ssize_t(done);
}

const bool writesSlowed = [] {
    const char* path = std::getenv("SLOW_WRITE");
    if (path == nullptr) return false;
    writing = std::string(path) + ".writing";
    go = std::string(path) + ".go";
    writeText = systemCalls.write;
    systemCalls.write = writeSlowly;
    return true;
}();

}  // namespace
