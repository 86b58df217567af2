/* What both of dirtree's floor programs do alike: which names dirtree lists, and where the walk
   starts. */
#pragma once

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

/* dirtree leaves out dot-names and names holding "\" or a control character (DEL included). */
static int fits(const char *name)
{
    if (name[0] == '.') return 0;
    for (const char *c = name; *c; ++c)
        if (*c == '\\' || (unsigned char)*c < 0x20 || *c == 0x7F) return 0;
    return 1;
}

/* The root of the current directory's filesystem, opened, and the filesystem's device. */
static int openDriveRoot(dev_t *drive)
{
    int current = open(".", O_RDONLY | O_DIRECTORY);
    struct stat here, above;
    fstat(current, &here);
    for (;;) {
        int parent = openat(current, "..", O_RDONLY | O_DIRECTORY);
        if (parent < 0 || fstat(parent, &above) != 0 || above.st_dev != here.st_dev || above.st_ino == here.st_ino) {
            if (parent >= 0) close(parent);
            break;
        }
        close(current);
        current = parent;
        here = above;
    }
    *drive = here.st_dev;
    return current;
}

/* Opens a directory below from, entering no link and no other mount, not even a bind mount of
   the drive's own filesystem: as dirtree descends. */
static int openBelow(int from, const char *path)
{
    struct open_how how = {.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC,
                           .resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV};
    return (int)syscall(SYS_openat2, from, path, &how, sizeof how);
}
