// The directory walk: each directory's search runs to its end first, its subdirectories
// waiting in a first-in-first-out list on the heap, and only then are they walked in turn, so
// that no two searches are ever in progress at once. The waiting subdirectories are kept as their
// names, each at its own length, packed in order into heap records of one size: a directory of a
// million subdirectories waits in a tenth of the room that a full path apiece would take.
#include "dirtree/dirtree.h"
#include "runtime/platform/directory_walk.h"
#include "runtime/heap.h"
#include "runtime/io_error.h"
#include "runtime/process.h"
#include "runtime/stack.h"

#include <cstring>

std::uint16_t searchError = 0;

namespace {

// Names of subdirectories waiting to be walked, in directory order: each a length byte and that
// many characters. A name goes whole into one record; the next record takes the names that follow.
struct WaitingNames {
    WaitingNames* next;
    std::uint16_t used;
    char names[262];  // the longest name, 255 characters, always fits an empty record
};

// Appends the name to the list, in a new record when the last one has no room for it.
void appendName(WaitingNames*& first, WaitingNames*& last, const Str255& name)
{
    checkStack(32);
    if (last == nullptr || std::size_t(last->used) + 1 + name.length > sizeof last->names) {
        WaitingNames* block = newRecord<WaitingNames>();
        block->next = nullptr;
        block->used = 0;
        if (last != nullptr) last->next = block;
        if (first == nullptr) first = block;
        last = block;
    }
    last->names[last->used] = char(name.length);
    std::memcpy(last->names + last->used + 1, name.chars.data(), name.length);
    last->used = std::uint16_t(last->used + 1 + name.length);
}

// Running out of descriptors or of memory says nothing about the directory searched: the walk
// cannot go on, and ends with that number rather than listing an empty directory.
void checkSearchResources()
{
    checkStack(16);
    if (searchError == platform::error::tooManyOpenFiles || searchError == platform::error::notEnoughMemory)
        runtimeError(searchError);
}

// A subdirectory's path: built once, in the place the call it is passed to takes it.
Str255 childPath(const Str255& path, std::string_view name)
{
    Str255 child = path;
    append(child, name);
    append(child, "\\");
    return child;
}

void takeName(SearchRecord& record)
{
    checkStack(32);
    assign(record.name, std::string_view(record.found.name, std::strlen(record.found.name)));
}

}  // namespace

void searchFirst(const Str255& pattern, std::uint16_t attributeMask, SearchRecord& record)
{
    checkStack(512);
    char text[256];
    std::memcpy(text, pattern.chars.data(), pattern.length);
    text[pattern.length] = '\0';
    platform::setTransferRecord(record.found);
    searchError = platform::findFirst(text, attributeMask);
    checkSearchResources();
    if (searchError == 0) takeName(record);
}

void searchNext(SearchRecord& record)
{
    checkStack(64);
    platform::setTransferRecord(record.found);
    searchError = platform::findNext();
    checkSearchResources();
    if (searchError == 0) takeName(record);
}

void listDirectory(Str255 path)
{
    checkStack(sizeof(Str255) + sizeof(SearchRecord) + 64);
    WaitingNames* first = nullptr;
    WaitingNames* last = nullptr;

    // A failed write stays pending and is reported at the next flush. The line's parts go in
    // one after the other: joined first, they would be copied whole for every directory.
    const char drive[] = {driveLetter, ':'};
    writeString(outputStream, std::string_view(drive, sizeof drive), 0);
    writeString(outputStream, path, 0);
    writeLineEnd(outputStream);

    SearchRecord record {};
    searchFirst(path + "*.*", walk::attributeMask, record);
    while (searchError == 0) {
        if (walk::entersEntry(record.found.attribute, record.name.chars.data(), record.name.length, path.length))
            appendName(first, last, record.name);
        searchNext(record);
    }

    for (WaitingNames* block = first; block != nullptr; block = block->next) {
        for (std::uint16_t at = 0; at < block->used; at = std::uint16_t(at + 1 + std::uint8_t(block->names[at]))) {
            std::string_view name(block->names + at + 1, std::uint8_t(block->names[at]));
            listDirectory(childPath(path, name));
            flushStream(outputStream);
            checkIo();
        }
    }

    while (first != nullptr) {
        WaitingNames* next = first->next;
        releaseRecord(first);
        first = next;
    }
}
