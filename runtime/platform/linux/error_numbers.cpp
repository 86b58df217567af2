// The one place where errno values become the old system's error numbers.
#include "runtime/platform/linux/error_numbers.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace platform::linuxHost {

ErrorNumber errorNumberFor(int errnoValue, Transfer transfer)
{
    switch (errnoValue) {
    case ENOENT: return error::fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return error::pathNotFound;
    case EMFILE:
    case ENFILE: return error::tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
    case EEXIST: return error::accessDenied;
    case EBADF: return error::invalidHandle;
    case ENOMEM: return error::notEnoughMemory;
    case EROFS: return error::writeProtected;
    case ENXIO:
    case ENODEV: return error::driveNotReady;
    case EPIPE: return error::writeFault;
    case EIO:
        switch (transfer) {
        case Transfer::reading: return error::readFault;
        case Transfer::writing: return error::writeFault;
        case Transfer::other: return error::generalFailure;
        }
        return error::generalFailure;
    default: return error::generalFailure;
    }
}

// POSIX says ENOENT both for a missing file and for a missing directory on the way to it;
// the old system told them apart, so look at the directory that should hold the name.
ErrorNumber pathErrorFor(int errnoValue, const char* name)
{
    if (errnoValue != ENOENT) return errorNumberFor(errnoValue, Transfer::other);
    const char* lastSlash = std::strrchr(name, '/');
    if (lastSlash == nullptr) return error::fileNotFound;
    // Names reach here whole, at most 255 characters; a longer one has no directory to look at.
    char directory[256];
    std::size_t length = lastSlash == name ? 1 : std::size_t(lastSlash - name);
    if (length >= sizeof directory) return error::pathNotFound;
    std::memcpy(directory, name, length);
    directory[length] = '\0';
    struct stat status {};
    if (::stat(directory, &status) != 0 || !S_ISDIR(status.st_mode))
        return error::pathNotFound;
    return error::fileNotFound;
}

ErrorNumber openFailureFor(int errnoValue)
{
    if (errnoValue == ENOENT || errnoValue == EXDEV || errnoValue == ELOOP || errnoValue == ENOTDIR)
        return error::pathNotFound;
    return errorNumberFor(errnoValue, Transfer::other);
}

}  // namespace platform::linuxHost
