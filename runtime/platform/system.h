// The system requests that the runtime and the programs make of the host, one procedure each.
// Every request that can fail answers with the old system's error number (0 for success), never
// with a host code. What the requests share is written once in this folder; each host system
// implements the few calls of host.h in a folder of its own (linux/, windows/).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace platform {

using ErrorNumber = std::uint16_t;

// A host's handle (a descriptor, a Windows HANDLE) carried as a number; noHandle is none.
using Handle = std::intptr_t;
inline constexpr Handle noHandle = -1;
extern Handle standardInputHandle;
extern Handle standardOutputHandle;

namespace error {
inline constexpr ErrorNumber fileNotFound = 2;
inline constexpr ErrorNumber pathNotFound = 3;
inline constexpr ErrorNumber tooManyOpenFiles = 4;
inline constexpr ErrorNumber accessDenied = 5;
inline constexpr ErrorNumber invalidHandle = 6;
inline constexpr ErrorNumber notEnoughMemory = 8;
inline constexpr ErrorNumber invalidDrive = 15;
inline constexpr ErrorNumber noMoreFiles = 18;
inline constexpr ErrorNumber writeProtected = 150;
inline constexpr ErrorNumber driveNotReady = 152;
inline constexpr ErrorNumber writeFault = 160;
inline constexpr ErrorNumber readFault = 161;
inline constexpr ErrorNumber generalFailure = 162;
}  // namespace error

// Files and devices. Names end with a NUL. A transfer is never cut short by the layer: it
// returns with the whole count, with a short count when the disk is full, or with an error.
ErrorNumber createFile(const char* name, Handle& handle);
ErrorNumber openFile(const char* name, Handle& handle);
ErrorNumber readHandle(Handle handle, void* buffer, std::uint16_t count, std::uint16_t& countRead);
// A disk file opened for reading is read ahead in a block: the bytes from start to end are read
// and not yet taken. A reader may take text where it lies there by moving start on; readHandle
// takes from the same block, and refills it once it is used up. The record is the handle's
// while it is open; nullptr for a pipe or a device, and for a file that reads empty.
struct ReadBlock {
    const unsigned char* data = nullptr;
    std::size_t start = 0;
    std::size_t end = 0;
};
ReadBlock* readBlockOf(Handle handle);
// What is written to a file or device that the layer created is gathered, and handed to the
// system in one piece by flushHandle, by closeHandle, or when the gathered text would not fit
// the handle's area. allTaken is false when the system took less than it was given (a full
// disk); the caller decides whether that is an error.
ErrorNumber writeHandle(Handle handle, const void* buffer, std::size_t count, bool& allTaken);
ErrorNumber flushHandle(Handle handle, bool& allTaken);
// writeHandle, then flushHandle: text handed over at once is written from where it lies.
ErrorNumber writeAndFlushHandle(Handle handle, const void* buffer, std::size_t count, bool& allTaken);
void closeHandle(Handle handle);  // hands over what is gathered first, and reports nothing
// Where the text of a created file or device that the layer writes itself (not behind the
// program) is gathered. A caller may gather there while the text fits, and hand it over with
// writeAndFlushGathered (write_loop.h); writeHandle and writeAndFlushHandle gather there too.
// The record is the handle's while it is open; nullptr for any other handle.
struct WriteBlock {
    unsigned char* data = nullptr;
    std::size_t gathered = 0;  // the count gathered in data
    std::size_t size = 0;
    bool device = false;
};
WriteBlock* writeBlockOf(Handle handle);
// Waits until what was handed over is with the system: text written behind the program by a
// thread of the platform's (see allowHelperThreads) is written, or its writing has failed. The
// failure when no hand-over has answered with it yet (the flushes do not wait for the writer).
ErrorNumber finishWrites(bool& allTaken);
bool isCharacterDevice(Handle handle);

// The directory search. The record's first bytes carry the search state between the requests of
// one search and must be left as the last request left them.
namespace attribute {
inline constexpr std::uint8_t readOnly = 0x01;
inline constexpr std::uint8_t hidden = 0x02;
inline constexpr std::uint8_t system = 0x04;
inline constexpr std::uint8_t volumeLabel = 0x08;
inline constexpr std::uint8_t directory = 0x10;
inline constexpr std::uint8_t archive = 0x20;
}  // namespace attribute

// True when an entry with these attributes is returned by a search with the mask: each of its
// hidden, system and directory attributes is in the mask.
inline bool admitted(std::uint8_t attributes, std::uint16_t attributeMask)
{
    constexpr std::uint8_t special = attribute::hidden | attribute::system | attribute::directory;
    return (attributes & special & ~attributeMask) == 0;
}

struct SearchRecord {
    std::uint8_t searchState[21];
    std::uint8_t attribute;
    std::uint16_t time;
    std::uint16_t date;
    std::uint32_t size;
    char name[256];  // the whole host name, ended by a NUL
};

// The current drive, 0 for A; 15 (invalid drive) when the current directory lies on none.
ErrorNumber currentDrive(std::uint8_t& drive);
void setTransferRecord(SearchRecord& record);
ErrorNumber findFirst(const char* pattern, std::uint16_t attributeMask);
ErrorNumber findNext();
// Searches for every name below the root with the mask a walk uses (directory_walk.h) may be
// served by reading ahead, on helper threads, the directories the walk will ask for next; and
// the first file or device created from then on may be written behind the program, its flushed
// text passed to the system by a writer thread. Off unless allowed. What each search returns,
// and what each file holds at every flush's check, is the same either way.
void allowHelperThreads(bool allowed);
// Memory is short: the read-ahead and the writer give back what they hold and stop. False when
// they held nothing to give.
bool releasePlatformMemory();

// The process.
void writeStandardOutput(const char* text, std::size_t length);  // direct console output
[[noreturn]] void terminate(std::uint8_t status);
// The first request of a process: keeps its command line, and makes sure the three standard
// handles are taken, so that no file the program opens can take the place of one of them (a
// process where that cannot be made sure ends at once, with a message and status 1). Fails
// with 8 when there is no memory for the command line.
ErrorNumber startProcess(int argumentCount, char** arguments);
const char* commandTail();  // the parameters joined by one blank, ended by a NUL

// The system's Ctrl-C notification: called when a break ends a request that waits for input.
// Critical device errors never prompt: the request fails with its number.
using ControlCHandler = void (*)();
void takeOverNotifications(ControlCHandler onControlC);
void giveBackNotifications();

// The keyboard's break: while taken over, a break only sets the flag.
void takeOverBreak(std::atomic<int>& breakFlag);
void giveBackBreak();
// What the screen is still to show of a break acted on: "^C" and the line end, or, where the
// screen showed "^C" itself (the terminal's echo), the line end alone, so that "^C" is shown
// once. Safe in a signal handler.
struct CaretC {
    const char* text;
    std::size_t length;
};
CaretC caretCToShow(bool shownHere = false);

// Memory of the process: the lowest address the stack may grow to, and where code lies.
const char* stackLowerLimit();
std::uint32_t codeOffset(const void* address);  // from the start of the load image

// The text screen. Without a terminal, the Console writes to standard error instead.
struct ScreenSize {
    std::uint16_t columns;
    std::uint16_t rows;
};
bool openTerminal();
ScreenSize terminalSize();
std::uint16_t terminalCursorColumn();  // where the screen knows it without asking; else 0
// The screen's operations at the cursor; the host encodes them. What one transfer puts reaches
// the screen together at screenFlush.
void screenPutCells(const char* utf8, std::size_t length, int cells);  // characters in that many cells
void screenCarriageReturn();
void screenLineFeed();  // one row down, the same column, scrolling at the bottom row
void screenBackspace();
void screenBell();
void screenClear();  // the window blanked, the cursor at its top left corner
void screenFlush();
// How many cells the terminal gives a character: 0, 1 or 2; -1 for one it does not print.
int characterCells(std::uint32_t codePoint);
void discardTypeAhead();
void writeStandardError(const char* text, std::size_t length);

}  // namespace platform
