/* slowfs SOURCE MOUNTPOINT [DELAY_MICROSECONDS] [FUSE OPTIONS...]: a read-only view of the tree
   at SOURCE in which every directory open, directory read and name lookup takes a fixed time
   more (1 ms by default), as on a network share. Many requests are served at once. A benchmark's
   file system, not a tool: build with
   cc -O2 slowfs.c $(pkg-config --cflags --libs fuse3) -o slowfs */
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static int source;
static long delay = 1000;

static void wait_a_while(void)
{
    struct timespec pause = {delay / 1000000, (delay % 1000000) * 1000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {}
}

/* FUSE paths begin with "/"; below the source they are relative. */
static const char *below(const char *path) { return path[1] == '\0' ? "." : path + 1; }

static int slow_getattr(const char *path, struct stat *status, struct fuse_file_info *file)
{
    (void)file;
    wait_a_while();
    return fstatat(source, below(path), status, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int slow_opendir(const char *path, struct fuse_file_info *file)
{
    wait_a_while();
    int directory = openat(source, below(path), O_RDONLY | O_DIRECTORY);
    if (directory < 0) return -errno;
    DIR *stream = fdopendir(directory);
    if (stream == NULL) {
        close(directory);
        return -errno;
    }
    file->fh = (uint64_t)(uintptr_t)stream;
    return 0;
}

/* The whole directory in one reply; the next read, past its end, gives nothing. */
static int slow_readdir(const char *path, void *buffer, fuse_fill_dir_t fill, off_t offset,
                        struct fuse_file_info *file, enum fuse_readdir_flags flags)
{
    (void)path;
    (void)flags;
    wait_a_while();
    if (offset != 0) return 0;
    DIR *stream = (DIR *)(uintptr_t)file->fh;
    rewinddir(stream);
    for (struct dirent *entry; (entry = readdir(stream)) != NULL;) {
        struct stat status;
        memset(&status, 0, sizeof status);
        status.st_ino = entry->d_ino;
        status.st_mode = (mode_t)DTTOIF(entry->d_type);
        if (fill(buffer, entry->d_name, &status, 0, 0)) break;
    }
    return 0;
}

static int slow_releasedir(const char *path, struct fuse_file_info *file)
{
    (void)path;
    closedir((DIR *)(uintptr_t)file->fh);
    return 0;
}

static int slow_open(const char *path, struct fuse_file_info *file)
{
    int descriptor = openat(source, below(path), O_RDONLY);
    if (descriptor < 0) return -errno;
    file->fh = (uint64_t)descriptor;
    return 0;
}

static int slow_read(const char *path, char *buffer, size_t size, off_t offset, struct fuse_file_info *file)
{
    (void)path;
    ssize_t got = pread((int)file->fh, buffer, size, offset);
    return got < 0 ? -errno : (int)got;
}

static int slow_release(const char *path, struct fuse_file_info *file)
{
    (void)path;
    close((int)file->fh);
    return 0;
}

static const struct fuse_operations operations = {
    .getattr = slow_getattr,
    .opendir = slow_opendir,
    .readdir = slow_readdir,
    .releasedir = slow_releasedir,
    .open = slow_open,
    .read = slow_read,
    .release = slow_release,
};

int main(int count, char **arguments)
{
    if (count < 3) {
        fprintf(stderr, "usage: slowfs SOURCE MOUNTPOINT [DELAY_MICROSECONDS] [FUSE OPTIONS...]\n");
        return 2;
    }
    source = open(arguments[1], O_RDONLY | O_DIRECTORY);
    if (source < 0) {
        perror(arguments[1]);
        return 1;
    }
    int first = 3;
    if (count > 3 && arguments[3][0] != '-') {
        delay = atol(arguments[3]);
        first = 4;
    }
    /* Multithreaded, with room for many requests at once, read-only. */
    char *fuseArguments[64];
    int fuseCount = 0;
    fuseArguments[fuseCount++] = arguments[0];
    fuseArguments[fuseCount++] = arguments[2];
    fuseArguments[fuseCount++] = "-f";
    fuseArguments[fuseCount++] = "-o";
    fuseArguments[fuseCount++] = "ro,default_permissions,max_threads=512";
    for (int index = first; index < count && fuseCount < 63; ++index) fuseArguments[fuseCount++] = arguments[index];
    fuseArguments[fuseCount] = NULL;
    return fuse_main(fuseCount, fuseArguments, &operations, NULL);
}
