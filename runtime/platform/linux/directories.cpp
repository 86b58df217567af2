// Directories on Linux. The drive is the filesystem that holds the current directory; its root
// "\" is the top directory of that filesystem on the way from "/" down to the current directory.
// A directory is opened below that root without following a link and without leaving the
// filesystem, and read with getdents64 in the order it gives.
#include "runtime/internal/compiler.h"
#include "runtime/platform/host.h"
#include "runtime/platform/linux/drive_root.h"
#include "runtime/platform/linux/error_numbers.h"
#include "runtime/platform/linux/system_calls.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <new>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace platform {

struct host::DirectoryReader {
    static constexpr std::size_t bufferSize = 32 * 1024;
    int descriptor = -1;
    std::size_t position = 0;
    std::size_t end = 0;
    alignas(8) char buffer[bufferSize];
};

namespace {

using linuxHost::retryInterrupted;
using linuxHost::systemCalls;

struct DriveRoot {
    int descriptor = -1;
    dev_t device = 0;
    int failure = 0;  // errno of a root that could not be opened
};

// Goes up from the current directory while the parent lies on the same filesystem.
DriveRoot findDriveRoot()
{
    DriveRoot root;
    int current = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (current < 0) {
        root.failure = errno;
        return root;
    }
    struct stat here {};
    if (::fstat(current, &here) != 0) {
        ::close(current);
        return root;
    }
    for (;;) {
        int parent = ::openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat above {};
        if (parent < 0 || ::fstat(parent, &above) != 0 || above.st_dev != here.st_dev || above.st_ino == here.st_ino) {
            if (parent >= 0) ::close(parent);
            break;
        }
        ::close(current);
        current = parent;
        here = above;
    }
    root.descriptor = current;
    root.device = here.st_dev;
    return root;
}

// Found once, the first time it is asked for (on the walk's thread, before any helper starts),
// then read at every open by every thread: in a line of its own, apart from what the walk
// writes at every search (a read-only line shared with those cost a warm walk a quarter more).
struct alignas(cacheLine) KnownRoot {
    std::atomic<bool> found {false};
    DriveRoot root;
};
KnownRoot known;

const DriveRoot& driveRoot()
{
    if (known.found.load(std::memory_order_acquire)) return known.root;
    static const bool once = [] {
        known.root = findDriveRoot();
        known.found.store(true, std::memory_order_release);
        return true;
    }();
    (void)once;
    return known.root;
}

}  // namespace

int linuxHost::openDriveRoot() { return driveRoot().descriptor; }

namespace {

// Set once openat2 is found missing or refused; read by the helpers too, at every open.
alignas(cacheLine) std::atomic<bool> openat2Unavailable {false};

// The fallback where openat2 is missing or refused (old kernels, sandboxes): one step at a time
// from the base, each step refused if it is a symbolic link or lies on another filesystem, so
// that it is as safe as openat2's own resolution. ".." is never a step: it could lead out.
int openStepByStep(int base, const char* path, dev_t device)
{
    int current = retryInterrupted([&] { return systemCalls.openat(base, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
    while (current >= 0) {
        while (*path == '/') ++path;
        if (*path == '\0') return current;
        const char* end = path;
        while (*end != '\0' && *end != '/') ++end;
        char step[256];
        std::size_t length = std::size_t(end - path);
        bool dotDot = length == 2 && path[0] == '.' && path[1] == '.';
        if (length >= sizeof step || dotDot) {
            systemCalls.close(current);
            errno = length >= sizeof step ? ENAMETOOLONG : EXDEV;
            return -1;
        }
        std::memcpy(step, path, length);
        step[length] = '\0';
        path = end;
        if (length == 1 && step[0] == '.') continue;
        int next = retryInterrupted([&] {
            return systemCalls.openat(current, step, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
        });
        int failure = errno;
        systemCalls.close(current);
        struct stat status {};
        if (next >= 0 && (systemCalls.fstat(next, &status) != 0 || status.st_dev != device)) {
            systemCalls.close(next);
            next = -1;
            failure = EXDEV;
        }
        current = next;
        errno = failure;
    }
    return -1;
}

// True when every step of the path goes down into a child: it holds no "..", and it is not
// absolute. Resolved from a directory with links and other filesystems refused, such a path
// cannot lead out of that directory.
bool onlyStepsDown(const char* path)
{
    if (*path == '/') return false;
    for (const char* step = path; *step != '\0';) {
        const char* end = step;
        while (*end != '\0' && *end != '/') ++end;
        if (end - step == 2 && step[0] == '.' && step[1] == '.') return false;
        step = *end == '/' ? end + 1 : end;
    }
    return true;
}

int openBelow(const char* relativePath, bool fromRoot)
{
    int base = fromRoot ? driveRoot().descriptor : AT_FDCWD;
    if (fromRoot && base < 0) {
        errno = driveRoot().failure;
        return -1;
    }
    if (!openat2Unavailable.load(std::memory_order_relaxed)) {  // a hint: a thread that misses it only tries again
        struct open_how how {};
        how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
        // The kernel's check that a path stayed beneath takes a lock that every such open in the
        // system shares: with the read-ahead's helpers opening thousands of directories a second,
        // they queue on it. A path that only steps down needs no check.
        bool checkBeneath = fromRoot && !onlyStepsDown(relativePath);
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV | (checkBeneath ? RESOLVE_BENEATH : 0);
        int descriptor = retryInterrupted([&] { return systemCalls.openat2(base, relativePath, &how, sizeof how); });
        if (descriptor >= 0 || (errno != ENOSYS && errno != EPERM)) return descriptor;
        openat2Unavailable.store(true, std::memory_order_relaxed);
    }
    return openStepByStep(base, relativePath, driveRoot().device);
}

// Links are never directories, and dot-names are hidden.
std::uint8_t attributesOf(int directory, const dirent64& entry)
{
    std::uint8_t attributes = 0;
    unsigned char type = entry.d_type;
    if (type == DT_UNKNOWN) {
        struct stat status {};
        if (systemCalls.fstatat(directory, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0)
            type = S_ISDIR(status.st_mode) ? DT_DIR : DT_REG;
    }
    if (type == DT_DIR) attributes |= attribute::directory;
    bool dotName = entry.d_name[0] == '.';
    bool dotOrDotDot = std::strcmp(entry.d_name, ".") == 0 || std::strcmp(entry.d_name, "..") == 0;
    if (dotName && !dotOrDotDot) attributes |= attribute::hidden;
    return attributes;
}

}  // namespace

ErrorNumber currentDrive(std::uint8_t& drive)
{
    drive = 2;
    return 0;
}

// A reader is in pages of its own, given back to the system when it is freed: a heap keeps
// what is freed in it, and the helpers' readers, freed as the read-ahead gives its memory back,
// would keep room from the walk that needs it then.
host::DirectoryReader* host::newDirectoryReader()
{
    void* pages = host::reservePages(sizeof(DirectoryReader));
    return pages != nullptr ? new (pages) DirectoryReader : nullptr;
}

void host::freeDirectoryReader(DirectoryReader* reader)
{
    if (reader == nullptr) return;
    reader->~DirectoryReader();
    host::releasePages(reader, sizeof(DirectoryReader));
}

namespace {

// The old syntax's "\" between names is Linux's "/"; no Linux name that the walk takes holds a
// "\". False when the path does not fit.
bool linuxPath(const char* path, char (&converted)[256])
{
    std::size_t length = std::strlen(path);
    if (length >= sizeof converted) return false;
    for (std::size_t index = 0; index < length; ++index) converted[index] = path[index] == '\\' ? '/' : path[index];
    if (length == 0) converted[length++] = '.';
    converted[length] = '\0';
    return true;
}

}  // namespace

ErrorNumber host::openDirectory(DirectoryReader& reader, const char* path, bool fromRoot)
{
    char converted[256];
    if (!linuxPath(path, converted)) return error::pathNotFound;
    // The walk stays on the drive's filesystem: another one mounted on the way cannot be
    // searched, nor can a path through a symbolic link.
    int descriptor = openBelow(converted, fromRoot);
    if (descriptor < 0) return linuxHost::openFailureFor(errno);
    reader.descriptor = descriptor;
    reader.position = reader.end = 0;
    return 0;
}

ErrorNumber host::readEntry(DirectoryReader& reader, DirectoryEntry& entry)
{
    if (reader.position >= reader.end) {
        ssize_t got = retryInterrupted(
            [&] { return systemCalls.getdents64(reader.descriptor, reader.buffer, DirectoryReader::bufferSize); });
        if (got < 0) return linuxHost::errorNumberFor(errno, linuxHost::Transfer::reading);
        if (got == 0) return error::noMoreFiles;
        reader.position = 0;
        reader.end = std::size_t(got);
    }
    auto* found = reinterpret_cast<const dirent64*>(reader.buffer + reader.position);
    reader.position += found->d_reclen;
    entry.name = found->d_name;
    entry.length = std::strlen(found->d_name);
    entry.attributes = attributesOf(reader.descriptor, *found);
    entry.resumeAt = std::uint64_t(found->d_off);
    return 0;
}

namespace fileSystem {

// The file systems whose rules the searches rely on, by statfs's f_type.
constexpr std::int64_t ext2To4 = 0xEF53, xfs = 0x58465342, btrfs = 0x9123683E, tmpfs = 0x01021994, ramfs = 0x858458F6;

}  // namespace fileSystem

linuxHost::Release linuxHost::kernelRelease()
{
    struct utsname names {};
    Release release;
    if (::uname(&names) != 0) return release;
    char* next = nullptr;
    release.major = int(std::strtol(names.release, &next, 10));
    if (*next == '.') release.minor = int(std::strtol(next + 1, nullptr, 10));
    return release;
}

// The position getdents gives with each entry (d_off) is the file system's own: a hash or an
// offset in the directory's blocks (ext2/3/4, xfs), an index that only grows (btrfs, tmpfs from
// Linux 6.6 on), each staying with its entry. Elsewhere it may be a count of the entries before
// it (ramfs, tmpfs before 6.6, an overlay's merged directory, many FUSE drives: libfuse counts
// for a drive that gives none), which entries made in front of it move onto another entry.
bool linuxHost::positionsStayWithEntries(std::int64_t fileSystemType, Release kernel)
{
    switch (fileSystemType) {
    case fileSystem::ext2To4:
    case fileSystem::xfs:
    case fileSystem::btrfs:
        return true;
    case fileSystem::tmpfs:
        return kernel.major > 6 || (kernel.major == 6 && kernel.minor >= 6);
    default:
        return false;
    }
}

// A directory's link count is 2 plus its subdirectories on tmpfs, ramfs, ext2/3/4 (which says 1
// past about 65,000 subdirectories) and xfs. btrfs always says 1, an overlay's merged directory
// 1, and FUSE drives, all of one type, whatever their server says: a passthrough's attribute
// cache said 2 for a directory that had gained a subdirectory.
bool linuxHost::linkCountsSubdirectories(std::int64_t fileSystemType)
{
    using namespace fileSystem;
    return fileSystemType == ext2To4 || fileSystemType == xfs || fileSystemType == tmpfs || fileSystemType == ramfs;
}

// The walk never leaves the drive's file system, so one query of its root answers for the run.
host::DriveKeeps host::driveKeeps()
{
    static const DriveKeeps keeps = [] {
        DriveKeeps known;
        struct statfs system {};
        if (driveRoot().descriptor < 0 || ::fstatfs(driveRoot().descriptor, &system) != 0) return known;
        known.positions = linuxHost::positionsStayWithEntries(std::int64_t(system.f_type), linuxHost::kernelRelease());
        known.linkCounts = linuxHost::linkCountsSubdirectories(std::int64_t(system.f_type));
        return known;
    }();
    return keeps;
}

// Asked no earlier than the directory would be opened, so that it answers for the directory as
// a reading then would. A count of 1 is unknown, not a leaf. The path is resolved as a plain
// lookup would: where a link or a mount on the way would make openDirectory fail, nothing below
// is listed either way, and a mount point or another drive at the end is never taken for a leaf.
bool host::holdsNoDirectory(const char* path)
{
    char converted[256];
    const DriveRoot& root = driveRoot();
    if (root.descriptor < 0 || !linuxPath(path, converted)) return false;
    struct statx status {};
    int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;
    if (systemCalls.statx(root.descriptor, converted, flags, STATX_TYPE | STATX_NLINK, &status) != 0) return false;
    bool known = (status.stx_mask & (STATX_TYPE | STATX_NLINK)) == (STATX_TYPE | STATX_NLINK) &&
                 (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
    bool onTheDrive = ::makedev(status.stx_dev_major, status.stx_dev_minor) == root.device;
    bool mountRoot = (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return known && S_ISDIR(status.stx_mode) && status.stx_nlink == 2 && onTheDrive && !mountRoot;
}

bool host::holdsNoDirectory(const DirectoryReader& reader)
{
    struct stat status {};
    return systemCalls.fstat(reader.descriptor, &status) == 0 && S_ISDIR(status.st_mode) && status.st_nlink == 2;
}

ErrorNumber host::seekDirectory(DirectoryReader& reader, std::uint64_t position)
{
    if (systemCalls.lseek(reader.descriptor, off_t(position), SEEK_SET) < 0)
        return linuxHost::errorNumberFor(errno, linuxHost::Transfer::reading);
    reader.position = reader.end = 0;
    return 0;
}

void host::closeDirectory(DirectoryReader& reader)
{
    if (reader.descriptor >= 0) systemCalls.close(reader.descriptor);
    reader.descriptor = -1;
}

}  // namespace platform
