// The process on Linux: its command tail, the notifications it takes over, the way out (which
// closes the user's descriptors where a helper shares them), where its stack and code lie, the
// platform's own threads (the read-ahead's helpers with a table of descriptors of their own, and
// the writer behind the program) and what each costs, their memory, and the clocks.
#include "runtime/internal/compiler.h"
#include "runtime/platform/host.h"
#include "runtime/platform/linux/drive_root.h"
#include "runtime/platform/linux/system_calls.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <malloc.h>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

// The first byte of the program's load image, provided by the linker.
extern "C" const char __executable_start;

namespace platform {
namespace {

struct sigaction savedPipeAction {};
struct sigaction savedFileSizeAction {};
bool notificationsTaken = false;

constexpr int fatalSignals[] = {SIGTERM, SIGHUP, SIGQUIT};
struct sigaction savedFatalActions[std::size(fatalSignals)] {};

// Caught rather than left to the default, a signal that ends the process lets a write in
// progress finish whole: the handler runs between system calls.
void endBySignal(int signalNumber)
{
    endingBySignal();
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

// Keeps a closed standard handle taken, so that no file the program opens gets its number:
// /dev/null where it can be opened, else the root directory as a path-only descriptor, which
// takes no text. False when neither can be had.
bool reserveStandardHandle(int descriptor)
{
    if (::fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF) return true;
    int opened = ::open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
    if (opened < 0) opened = ::open("/", O_PATH | O_DIRECTORY);
    if (opened < 0) return false;
    if (opened == descriptor) return true;
    bool placed = ::dup2(opened, descriptor) == descriptor;
    ::close(opened);
    return placed;
}

// Each helper runs on a stack of its own (its record's size), given back once it has returned;
// the stack's pages also hold, above the stack itself, what the thread starts with.
constexpr std::size_t guardSize = 4096;  // below the stack, so that an overflow faults
constexpr std::size_t startSize = 64;
struct Start {
    host::HelperThread* helper;
    int driveRoot;
};
static_assert(sizeof(Start) <= startSize);

// A record of getdents64, which the C library does not declare.
struct DirectoryRecord {
    std::uint64_t d_ino;
    std::int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

// Closes the descriptors from first to last: in one call where the system allows it, else each
// that the thread's table holds, as /proc lists them, else each number below the limit. A
// sandbox may refuse close_range with any number (EPERM, not only ENOSYS). No allocation: safe in
// a signal handler.
void closeDescriptors(unsigned first, unsigned last)
{
    if (first > last) return;
    if (::syscall(SYS_close_range, first, last, 0) == 0) return;
    int listing = ::open("/proc/thread-self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing >= 0) {
        // Closing changes the listing: read it again until it lists nothing more to close.
        for (bool closed = true; closed;) {
            closed = false;
            ::lseek(listing, 0, SEEK_SET);
            alignas(8) char buffer[4096];
            long got;
            while ((got = ::syscall(SYS_getdents64, listing, buffer, sizeof buffer)) > 0) {
                for (long at = 0; at < got;) {
                    const auto* entry = reinterpret_cast<const DirectoryRecord*>(buffer + at);
                    at += entry->d_reclen;
                    unsigned number = 0;
                    const char* digit = entry->d_name;
                    if (*digit < '0' || *digit > '9') continue;
                    for (; *digit >= '0' && *digit <= '9'; ++digit) number = number * 10 + unsigned(*digit - '0');
                    if (number < first || number > last || int(number) == listing) continue;
                    ::close(int(number));
                    closed = true;
                }
            }
        }
        ::close(listing);
        return;
    }
    struct rlimit limit {};
    unsigned highest = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < (1u << 20) ? unsigned(limit.rlim_cur) : 1u << 20;
    for (unsigned descriptor = first; descriptor <= last && descriptor < highest; ++descriptor) ::close(int(descriptor));
}

// Every descriptor from first on but kept (-1: none).
void closeAllFromBut(unsigned first, int kept)
{
    if (kept < int(first)) {
        closeDescriptors(first, ~0u);
        return;
    }
    if (kept > int(first)) closeDescriptors(first, unsigned(kept) - 1);
    closeDescriptors(unsigned(kept) + 1, ~0u);
}

// A helper's own table keeps nothing of the user's: a helper stuck in a slow file system's read
// keeps its table until the read returns, and the output pipe, standard error or the terminal in
// it would stay open that long after the walk has ended. A sanitizer's report goes to standard
// error, which its builds keep.
void keepOnlyDriveRoot(int driveRoot) { closeAllFromBut(sanitizedBuild ? 3 : 0, driveRoot); }

// A thread that shares the process's table may be stuck in a read that outlives the process:
// the way out then closes the user's descriptors itself, so that the output pipe and the
// terminal close when the program ends.
std::atomic<bool> tableShared {false};

}  // namespace

ErrorNumber host::startProcess(int argumentCount, char** arguments, const char*& tail)
{
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (reserveStandardHandle(descriptor)) continue;
        static constexpr char message[] = "cannot keep the standard handles reserved\n";
        ssize_t ignored = ::write(2, message, sizeof message - 1);
        (void)ignored;
        ::_exit(1);
    }
    // The arguments joined by one blank each, with no cap on their length.
    std::size_t length = 1;
    for (int index = 1; index < argumentCount; ++index) length += std::strlen(arguments[index]) + 1;
    auto* joined = static_cast<char*>(std::malloc(length));
    if (joined == nullptr) return error::notEnoughMemory;
    char* next = joined;
    for (int index = 1; index < argumentCount; ++index) {
        if (index > 1) *next++ = ' ';
        std::size_t size = std::strlen(arguments[index]);
        std::memcpy(next, arguments[index], size);
        next += size;
    }
    *next = '\0';
    tail = joined;
    return 0;
}

// A write to a closed pipe, or one past the file size limit, fails with an error number instead
// of ending the process.
void host::takeOverNotifications()
{
    if (notificationsTaken) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &savedPipeAction);
    ::sigaction(SIGXFSZ, &ignore, &savedFileSizeAction);
    struct sigaction onFatal {};
    onFatal.sa_handler = endBySignal;
    sigemptyset(&onFatal.sa_mask);
    // A signal that the parent had ignored (nohup) stays ignored.
    for (std::size_t index = 0; index < std::size(fatalSignals); ++index)
        if (::sigaction(fatalSignals[index], nullptr, &savedFatalActions[index]) == 0 &&
            savedFatalActions[index].sa_handler != SIG_IGN)
            ::sigaction(fatalSignals[index], &onFatal, nullptr);
    notificationsTaken = true;
}

void host::giveBackNotifications()
{
    if (!notificationsTaken) return;
    ::sigaction(SIGPIPE, &savedPipeAction, nullptr);
    ::sigaction(SIGXFSZ, &savedFileSizeAction, nullptr);
    for (std::size_t index = 0; index < std::size(fatalSignals); ++index)
        ::sigaction(fatalSignals[index], &savedFatalActions[index], nullptr);
    notificationsTaken = false;
}

// The terminal's settings were never changed: there is nothing to put back.
void host::endAtOnce(std::uint8_t status)
{
    // Not under ThreadSanitizer, whose helpers always share the table: it takes the close of a
    // descriptor a stuck helper still reads in for a race of the program's own.
    if (!threadSanitizedBuild && tableShared.load(std::memory_order_relaxed)) {  // stored before the helper's first read
        closeAllFromBut(0, sanitizedBuild ? 2 : -1);
    }
    ::_exit(status);
}

const char* stackLowerLimit()
{
    pthread_attr_t attributes;
    void* lowest = nullptr;
    std::size_t size = 0;
    if (::pthread_getattr_np(::pthread_self(), &attributes) != 0) return nullptr;
    ::pthread_attr_getstack(&attributes, &lowest, &size);
    ::pthread_attr_destroy(&attributes);
    return static_cast<const char*>(lowest);
}

std::uint32_t codeOffset(const void* address)
{
    return std::uint32_t(static_cast<const char*>(address) - &__executable_start);
}

// Every signal is blocked while a helper is made, and the new thread keeps that mask.
bool host::startHelper(HelperThread& helper)
{
    std::size_t mappedSize = guardSize + helper.stackSize + startSize;
    void* mapped = ::mmap(nullptr, mappedSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapped == MAP_FAILED) return false;
    ::mprotect(mapped, guardSize, PROT_NONE);
    void* stack = static_cast<char*>(mapped) + guardSize;
    // The helper opens and closes its directories in a table of descriptors of its own, copied
    // from the process's: its opens then neither wait at the lock of the walk's table (with
    // eight helpers that lock took a third of a wide directory's time) nor take the walk's
    // descriptors. Where a sandbox refuses the copy, the helper shares the walk's table; so it
    // does under ThreadSanitizer, which would take the tables' descriptors for one another's.
    int driveRoot = helper.sharesHandles ? -1 : linuxHost::openDriveRoot();
    auto* start = new (static_cast<char*>(stack) + helper.stackSize) Start {&helper, driveRoot};
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setstack(&attributes, stack, helper.stackSize);
    auto begin = [](void* given) -> void* {
        Start start = *static_cast<Start*>(given);
        if (start.helper->name != nullptr) ::pthread_setname_np(::pthread_self(), start.helper->name);
        if (!start.helper->sharesHandles && !threadSanitizedBuild && ::unshare(CLONE_FILES) == 0)
            keepOnlyDriveRoot(start.driveRoot);
        else
            tableShared.store(true, std::memory_order_relaxed);
        start.helper->run(start.helper->argument);
        return nullptr;
    };
    pthread_t thread {};
    bool started = ::pthread_create(&thread, &attributes, begin, start) == 0;
    ::pthread_attr_destroy(&attributes);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!started) {
        ::munmap(mapped, mappedSize);
        return false;
    }
    helper.handle = std::uintptr_t(thread);
    helper.stack = mapped;
    return true;
}

// The stack's pages and the kernel's own record of a thread, a few pages; counted at a plain
// build's stack, as a sanitizer's larger stacks are its own.
std::size_t host::helperFootprint() { return guardSize + plainHelperStackSize + startSize + 16 * 1024; }

void host::joinHelper(HelperThread& helper)
{
    ::pthread_join(pthread_t(helper.handle), nullptr);
    ::munmap(helper.stack, guardSize + helper.stackSize + startSize);
    helper.handle = 0;
    helper.stack = nullptr;
}

// Under a limit on its memory, the helpers' allocations share the program's pool: an arena of
// their own each would take 64 MiB of address space apiece, room that the heap needs. Without a
// limit, arenas of their own spare them each other's lock.
void host::prepareHelperMemory()
{
    struct rlimit addressSpace {}, data {};
    bool limited = (::getrlimit(RLIMIT_AS, &addressSpace) == 0 && addressSpace.rlim_cur != RLIM_INFINITY) ||
                   (::getrlimit(RLIMIT_DATA, &data) == 0 && data.rlim_cur != RLIM_INFINITY);
    if (limited) ::mallopt(M_ARENA_MAX, 1);
}

void* host::reservePages(std::size_t bytes)
{
    void* pages = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pages == MAP_FAILED ? nullptr : pages;
}

void host::releasePages(void* pages, std::size_t bytes) { ::munmap(pages, bytes); }

void* host::growPages(void* pages, std::size_t bytes, std::size_t newBytes)
{
    void* grown = ::mremap(pages, bytes, newBytes, MREMAP_MAYMOVE);
    return grown == MAP_FAILED ? nullptr : grown;
}

unsigned host::processors()
{
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return unsigned(CPU_COUNT(&set));
}

// The limit less the descriptors open now, counted in /proc where it can be read.
std::size_t host::descriptorsLeft()
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    std::size_t open = 0;
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(folder))
            if (entry->d_name[0] != '.') ++open;
        ::closedir(folder);
        --open;  // the folder's own
    } else {
        for (int descriptor = 0; descriptor < 1024; ++descriptor)
            if (::fcntl(descriptor, F_GETFD) >= 0) ++open;
    }
    std::size_t allowed = limit.rlim_cur == RLIM_INFINITY ? SIZE_MAX : std::size_t(limit.rlim_cur);
    return allowed > open ? allowed - open : 0;
}

std::uint64_t host::threadMicroseconds()
{
    struct timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::uint64_t(now.tv_sec) * 1000000 + std::uint64_t(now.tv_nsec) / 1000;
}

std::uint64_t host::wallMicroseconds()
{
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * 1000000 + std::uint64_t(now.tv_nsec) / 1000;
}

void host::pauseBriefly()
{
    struct timespec millisecond {0, 1000 * 1000};
    ::nanosleep(&millisecond, nullptr);
}

}  // namespace platform
