// The calls a host provides under the platform's shared half: each does one system thing and
// answers in the old system's error numbers. The rules above them (the transfers' gathering,
// the full-disk and full-device rules, the search record, the read-ahead, the break policy) are
// the shared half's, written once; linux/ and windows/ each implement this header, with their
// own error table and a system-call table that tests replace. Private to the runtime.
//
// A host also defines these requests of system.h itself, each as one system thing, and nothing
// else of it: standardInputHandle and standardOutputHandle, currentDrive, stackLowerLimit and
// codeOffset, and the screen's (openTerminal, terminalSize, terminalCursorColumn,
// screenPutCells, screenCarriageReturn, screenLineFeed, screenBackspace, screenBell,
// screenClear, screenFlush, characterCells and discardTypeAhead). Every other request is the
// shared half's.
#pragma once

#include "runtime/internal/compiler.h"
#include "runtime/platform/system.h"

#include <cstddef>
#include <cstdint>

namespace platform::host {

// Files and devices.

enum class Kind : std::uint8_t { file, device, directory };

// Tells one file from another whatever its names: device and inode, or volume and file index.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
};

struct OpenedFile {
    Handle handle = noHandle;
    Kind kind = Kind::file;
    FileIdentity identity;
    // A break ended the open's wait for the other end (a FIFO's), also one pending when the
    // wait would begin; the shared half then raises the Ctrl-C notification, as for a read.
    bool endedByBreak = false;
};

// Creates (or empties) a file, or opens a device that cannot be created, for writing.
ErrorNumber create(const char* name, OpenedFile& opened);
// Opens a file, a device or a directory for reading.
ErrorNumber open(const char* name, OpenedFile& opened);
void close(Handle handle);  // never retried, and reports nothing
bool isDevice(Handle handle);
// Moves a disk file's position to its end.
void moveToEnd(Handle handle);
// A pipe or FIFO: a write of at most pipeAtomicBytes to it goes in whole or not at all, even when
// a signal ends the process while it waits for room.
bool isPipe(Handle handle);
inline constexpr std::size_t pipeAtomicBytes = 4096;

// Reads what the system gives, 0 at the end: from a disk file, without waiting.
ErrorNumber readSome(Handle handle, void* buffer, std::size_t size, std::size_t& got);
// Reads what one read of a pipe, a terminal or a device gives. A break ends the wait for input,
// also one that is pending when it would begin: then ended is true.
ErrorNumber readWaiting(Handle handle, void* buffer, std::size_t size, std::size_t& got, bool& ended);

// One write, which takes some of the text (at least one byte), or finds the disk full, or
// fails. A write that finds no room for now (a non-blocking descriptor) waits for room.
struct Written {
    std::size_t count = 0;
    bool full = false;       // the disk (or the file's size limit) took nothing more
    ErrorNumber failure = 0;
};
Written writeSome(Handle handle, const void* text, std::size_t length);
// Safe in a signal handler: the screen's "^C" at a second break, written only where it takes no
// wait (at most one write, and none where the screen has no room for it now).
void writeScreenAtOnce(const char* text, std::size_t length);
Handle standardErrorHandle();

// Directories, read in the order the system gives.

struct DirectoryReader;  // the host's own, with room for one directory's reading
// One for each search or helper; nullptr when no memory is left.
DirectoryReader* newDirectoryReader();
void freeDirectoryReader(DirectoryReader* reader);

struct DirectoryEntry {
    const char* name = nullptr;  // valid until the next entry is read
    std::size_t length = 0;
    std::uint8_t attributes = 0;  // directory, hidden and system as the host sees them
    std::uint64_t resumeAt = 0;   // where reading goes on after it, for seekDirectory
};

// Opens the directory at path, in the old syntax ("a\b"; "" for the root), from the drive's
// root or from the current directory. The walk stays on the drive: a link on the way, or
// another file system mounted there, gives 3.
ErrorNumber openDirectory(DirectoryReader& reader, const char* path, bool fromRoot);
// The next entry; 18 (no more files) at the end, or the error reading gave.
ErrorNumber readEntry(DirectoryReader& reader, DirectoryEntry& entry);
void closeDirectory(DirectoryReader& reader);
// What the drive's file system is known to keep, whatever else happens to the tree; the
// searches rely on nothing else of it. False where it is not known.
struct DriveKeeps {
    // A directory opened again can be read on from where an entry was (its resumeAt), as the
    // system's own position, however the directory changed meanwhile.
    bool positions = false;
    // A directory's link count is 2 plus its subdirectories: one of exactly 2 holds none.
    bool linkCounts = false;
};
DriveKeeps driveKeeps();
// True when the directory at path (as for openDirectory, from the drive's root) is known, without
// opening it, to hold no directory at all, hidden or not: asked only where the drive keeps link
// counts. False whenever that is not certain (a failed query, a mount point, another drive).
bool holdsNoDirectory(const char* path);
// The same of a directory the reader has just opened.
bool holdsNoDirectory(const DirectoryReader& reader);
// Moves a reader just opened to the place after the entry that gave position.
ErrorNumber seekDirectory(DirectoryReader& reader, std::uint64_t position);

// The process.

// The command tail as UTF-8, ended by a NUL, in memory of its own; standard handles that are
// closed are taken, so that no file the program opens can take one's place. 8 when no memory
// is left for the tail.
ErrorNumber startProcess(int argumentCount, char** arguments, const char*& tail);
// The notifications a run takes over: a closed pipe or a file size limit fails the write
// instead of ending the process; signals from outside end it only between system calls.
void takeOverNotifications();
void giveBackNotifications();
// Puts the screen's modes back as they were found and ends the process; safe in a signal
// handler and on any thread, and never waits for another thread.
[[noreturn]] void endAtOnce(std::uint8_t status);

// The keyboard's break: the host's handler calls breakArrives below, on whatever thread or in
// whatever handler the system gives it.
void catchBreaks();
void releaseBreaks();
// Ends a wait for input that the break should end (called by breakArrives).
void endWaitForBreak();

// A helper's stack: enough for the deepest a helper goes (reading a directory through the host's
// calls); a sanitizer's instrumented frames take far more.
inline constexpr std::size_t plainHelperStackSize = 64 * 1024;
inline constexpr std::size_t helperStackSize = sanitizedBuild ? 4 * 1024 * 1024 : plainHelperStackSize;

// A helper thread of the read-ahead, or the writer behind the program: it takes no signal and
// runs no program code. The shared half keeps the record, one for each thread; the host keeps
// its own part of the thread in it.
struct HelperThread {
    void (*run)(void*) = nullptr;
    void* argument = nullptr;
    // The writer writes to the program's own handle; a helper keeps none of the program's.
    bool sharesHandles = false;
    const char* name = nullptr;  // as tools that list a process's threads show it, where the host names them
    std::size_t stackSize = helperStackSize;
    std::uintptr_t handle = 0;  // the host's
    void* stack = nullptr;      // the host's: the pages of the thread's stack, where it gives them
};
// Starts the helper's run(argument) on a thread of its own; false when none could be started.
bool startHelper(HelperThread& helper);
// Waits until the helper has returned, and gives back what it had.
void joinHelper(HelperThread& helper);
// What one more helper costs the process in memory as the host runs threads: its stack, and
// what the system keeps for each thread (Wine, as Windows, far more than Linux).
std::size_t helperFootprint();
// What the helpers allocate of the program's own pool comes from one arena, set up here once.
void prepareHelperMemory();
// Memory of the read-ahead's own, apart from the program's heap; nullptr when none is left.
void* reservePages(std::size_t bytes);
void releasePages(void* pages, std::size_t bytes);
// Reserved pages made larger, their contents kept, where the host can do it without a copy (it
// may move them); nullptr where it cannot, the pages left as they were.
void* growPages(void* pages, std::size_t bytes, std::size_t newBytes);
unsigned processors();
// How many more files and directories the process may open now.
std::size_t descriptorsLeft();
// The processor time this thread has used, in microseconds.
std::uint64_t threadMicroseconds();
// Time passed, in microseconds from a start of the host's: a clock no one sets.
std::uint64_t wallMicroseconds();
// Sleeps for about a millisecond. Safe in a signal handler and on a thread of the system's.
void pauseBriefly();

}  // namespace platform::host

// What the shared half gives the hosts.
namespace platform {

// The write loop over host::writeSome, for a host's own screen: the text goes whole, or as much
// as the handle takes. Safe in a signal handler.
void writeWhole(Handle handle, const void* text, std::size_t length);

// Called by the host's handler of a signal that ends the process from outside (SIGTERM, SIGHUP)
// before it ends the process: a file written behind the program then ends where a flush ended.
// Safe in a signal handler; it never waits for a reader.
void endingBySignal();

// Called by the host when the user breaks; shownByScreen: the screen showed "^C" itself.
void breakArrives(bool shownByScreen);
// True when a break arrived while taken over and has not been acted on.
bool breakArrived();
// Hands a break that ended a wait for input to the process's Ctrl-C handler.
void raiseControlC();

}  // namespace platform
