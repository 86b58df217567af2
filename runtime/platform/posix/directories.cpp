// The directory requests' shared parts on POSIX. The drive is the filesystem that holds the
// current directory; its root "\\" is the top directory of that filesystem on the way from "/"
// down to the current directory.
#include "runtime/platform/posix/directories.h"

#include "runtime/platform/posix/error_numbers.h"
#include "runtime/platform/posix/system_calls.h"
#include "runtime/platform/search_slots.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::posix {
namespace {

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
        if (parent < 0 || ::fstat(parent, &above) != 0 || above.st_dev != here.st_dev ||
            above.st_ino == here.st_ino) {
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

}  // namespace

const DriveRoot& driveRoot()
{
    static const DriveRoot root = findDriveRoot();
    return root;
}

namespace {

// Set once openat2 is found missing or refused; read by the read-ahead helpers too.
std::atomic<bool> openat2Unavailable {false};

// The fallback where openat2 is missing or refused (old kernels, sandboxes): one step at a time
// from the base, each step refused if it is a symbolic link or lies on another filesystem, so
// that it is as safe as openat2's own resolution. ".." is never a step: it could lead out.
int openStepByStep(int base, const char* path, dev_t device)
{
    int current = retryInterrupted([&] {
        return systemCalls.openat(base, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    });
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

}  // namespace

int openDirectory(const char* relativePath, bool fromRoot)
{
    int base = fromRoot ? driveRoot().descriptor : AT_FDCWD;
    if (fromRoot && base < 0) {
        errno = driveRoot().failure;
        return -1;
    }
    if (!openat2Unavailable) {
        struct open_how how {};
        how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV |
                      (fromRoot ? RESOLVE_BENEATH : 0);
        int descriptor = retryInterrupted([&] {
            return systemCalls.openat2(base, relativePath, &how, sizeof how);
        });
        if (descriptor >= 0 || (errno != ENOSYS && errno != EPERM)) return descriptor;
        openat2Unavailable = true;
    }
    return openStepByStep(base, relativePath, driveRoot().device);
}

// Links are never directories, dot-names are hidden, and a name that the old path syntax cannot
// carry is a system entry.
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
    if (slots::unfitName(entry.d_name)) attributes |= attribute::system;
    return attributes;
}


}  // namespace platform::posix
