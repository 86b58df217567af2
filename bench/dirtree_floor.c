/* The least a single-threaded program with dirtree's duty can do: depth first from the root of
   the current directory's filesystem, each directory read whole with getdents64 in directory
   order before its subdirectories are walked, dot-names and names holding "\" or a control
   character left out, links not followed, other filesystems not entered, paths over 252
   characters left out, and one "C:\path\" line written per directory. Opens each directory
   from its parent's descriptor, as the parallel floor does, by openat2 that enters no mount. A benchmark floor, not a tool. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dirtree_floor.h"

static int out;

static void walk(int directory, char *path, size_t length)
{
    char line[300];
    int lineLength = snprintf(line, sizeof line, "C:%.*s\r\n", (int)length, path);
    if (write(out, line, (size_t)lineLength) < 0) exit(101);
    char *names = NULL;
    size_t used = 0, room = 0;
    char buffer[32768];
    for (;;) {
        ssize_t got = getdents64(directory, buffer, sizeof buffer);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            struct dirent64 *entry = (struct dirent64 *)(buffer + at);
            at += entry->d_reclen;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat status;
                if (fstatat(directory, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode)) type = DT_DIR;
            }
            size_t nameLength = strlen(entry->d_name);
            if (type != DT_DIR || !fits(entry->d_name) || length + nameLength + 1 > 252) continue;
            if (used + nameLength + 1 > room) {
                room = room ? room * 2 + nameLength : 4096;
                names = realloc(names, room);
            }
            memcpy(names + used, entry->d_name, nameLength + 1);
            used += nameLength + 1;
        }
    }
    for (size_t at = 0; at < used; at += strlen(names + at) + 1) {
        const char *name = names + at;
        size_t nameLength = strlen(name);
        memcpy(path + length, name, nameLength);
        path[length + nameLength] = '\\';
        int child = openBelow(directory, name);
        if (child >= 0) {
            walk(child, path, length + nameLength + 1);
        } else {
            int childLength = snprintf(line, sizeof line, "C:%.*s\r\n", (int)(length + nameLength + 1), path);
            if (write(out, line, (size_t)childLength) < 0) exit(101);
        }
        if (child >= 0) close(child);
    }
    free(names);
}

int main(int argc, char **argv)
{
    if (argc < 2) return 1;
    out = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0) return 2;
    dev_t drive;
    int current = openDriveRoot(&drive);
    char path[512] = "\\";
    walk(current, path, 1);
    return 0;
}
