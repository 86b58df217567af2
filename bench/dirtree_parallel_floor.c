/* The least a many-threaded program can do to read the directories dirtree reads: every directory
   below the root of the current directory's filesystem read whole with getdents64, by as many
   threads as the process may run on (or the number given), in no order, and nothing written but
   the count. Each thread opens directories by their path from the root, in a table of
   descriptors of its own, as dirtree's helpers do; it takes work from its own stack and, when that
   is empty, half of another's. What the device or the kernel allows, with no order to keep: a
   benchmark floor, not a tool. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "dirtree_floor.h"

typedef struct {
    pthread_mutex_t lock;
    char **paths;
    size_t first, end, room;
    char padding[64];
} Stack;

static Stack *stacks;
static int threadCount;
static int root;
static atomic_long unfinished = 1;
static atomic_long directories;

static void push(Stack *stack, char *path)
{
    if (stack->end == stack->room) {
        memmove(stack->paths, stack->paths + stack->first, (stack->end - stack->first) * sizeof *stack->paths);
        stack->end -= stack->first;
        stack->first = 0;
        if (stack->end == stack->room) {
            stack->room = stack->room ? stack->room * 2 : 1024;
            stack->paths = realloc(stack->paths, stack->room * sizeof *stack->paths);
        }
    }
    stack->paths[stack->end++] = path;
}

static char *take(int me)
{
    Stack *own = &stacks[me];
    pthread_mutex_lock(&own->lock);
    char *path = own->end > own->first ? own->paths[--own->end] : NULL;
    pthread_mutex_unlock(&own->lock);
    if (path != NULL) return path;
    for (int step = 1; step < threadCount; ++step) {
        Stack *other = &stacks[(me + step) % threadCount];
        pthread_mutex_lock(&other->lock);
        size_t count = other->end - other->first, half = (count + 1) / 2;
        char *taken[4096];
        if (half > 4096) half = 4096;
        for (size_t i = 0; i < half; ++i) taken[i] = other->paths[other->first++];
        pthread_mutex_unlock(&other->lock);
        if (half == 0) continue;
        pthread_mutex_lock(&own->lock);
        for (size_t i = 1; i < half; ++i) push(own, taken[i]);
        pthread_mutex_unlock(&own->lock);
        return taken[0];
    }
    return NULL;
}

// Children go on the thread's own stack a batch at a time, counted as unfinished before anyone
// can take them, so that the count reaches 0 only when every directory is read.
static void pushBatch(Stack *own, char **batch, size_t count)
{
    atomic_fetch_add(&unfinished, (long)count);
    pthread_mutex_lock(&own->lock);
    for (size_t i = 0; i < count; ++i) push(own, batch[i]);
    pthread_mutex_unlock(&own->lock);
}

static void readDirectory(int me, char *path, char *buffer, size_t size)
{
    int directory = openBelow(root, path[0] ? path : ".");
    size_t length = strlen(path);
    char *batch[256];
    size_t batched = 0;
    if (directory >= 0) {
        long got;
        while ((got = syscall(SYS_getdents64, directory, buffer, size)) > 0) {
            for (long at = 0; at < got;) {
                struct dirent64 *entry = (struct dirent64 *)(buffer + at);
                at += entry->d_reclen;
                unsigned char type = entry->d_type;
                if (type == DT_UNKNOWN) {
                    struct stat status;
                    if (fstatat(directory, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode)) type = DT_DIR;
                }
                size_t nameLength = strlen(entry->d_name);
                /* dirtree's path is this one with "\" for "/" and a "\" at each end. */
                size_t childLength = length > 0 ? length + 1 + nameLength : nameLength;
                if (type != DT_DIR || !fits(entry->d_name) || childLength + 2 > 252) continue;
                char *child = malloc(length + nameLength + 2);
                if (length > 0) {
                    memcpy(child, path, length);
                    child[length] = '/';
                    memcpy(child + length + 1, entry->d_name, nameLength + 1);
                } else {
                    memcpy(child, entry->d_name, nameLength + 1);
                }
                batch[batched++] = child;
                if (batched == sizeof batch / sizeof *batch) {
                    pushBatch(&stacks[me], batch, batched);
                    batched = 0;
                }
            }
        }
        close(directory);
    }
    if (batched > 0) pushBatch(&stacks[me], batch, batched);
    free(path);
    atomic_fetch_add(&directories, 1);
    atomic_fetch_sub(&unfinished, 1);
}

static void *work(void *given)
{
    int me = (int)(long)given;
    static _Thread_local char buffer[32768];
    if (me > 0) unshare(CLONE_FILES);
    while (atomic_load(&unfinished) > 0) {
        char *path = take(me);
        if (path != NULL)
            readDirectory(me, path, buffer, sizeof buffer);
        else
            sched_yield();
    }
    return NULL;
}

int main(int argc, char **argv)
{
    cpu_set_t allowed;
    threadCount = argc > 1 ? atoi(argv[1]) : (sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1);
    if (threadCount < 1) threadCount = 1;
    if (threadCount > 1024) threadCount = 1024;
    dev_t drive;
    root = openDriveRoot(&drive);
    stacks = calloc((size_t)threadCount, sizeof *stacks);
    for (int i = 0; i < threadCount; ++i) pthread_mutex_init(&stacks[i].lock, NULL);
    push(&stacks[0], strdup(""));
    pthread_t threads[1024];
    for (int i = 1; i < threadCount; ++i) pthread_create(&threads[i], NULL, work, (void *)(long)i);
    work(0);
    for (int i = 1; i < threadCount; ++i) pthread_join(threads[i], NULL);
    printf("%ld\n", atomic_load(&directories));
    return 0;
}
