// The directory walk: each directory's search runs to its end first, its subdirectories
// waiting in a first-in-first-out list on the heap, and only then are they walked in turn, so
// that no two searches are ever in progress at once.
#include "dirtree/dirtree.h"
#include "runtime/directory_walk.h"
#include "runtime/heap.h"
#include "runtime/io_error.h"
#include "runtime/process.h"
#include "runtime/stack.h"

#include <cstring>

std::uint16_t searchError = 0;

namespace {

struct DirNode {
    Str255 path;
    DirNode* next;
};

// Running out of descriptors or of memory says nothing about the directory searched: the walk
// cannot go on, and ends with that number rather than listing an empty directory.
void checkSearchResources()
{
    checkStack(16);
    if (searchError == platform::error::tooManyOpenFiles || searchError == platform::error::notEnoughMemory)
        runtimeError(searchError);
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
    DirNode* first = nullptr;
    DirNode* last = nullptr;

    // A failed write stays pending and is reported at the next flush.
    writeString(outputStream, toStr255(driveLetter) + ":" + path, 0);
    writeLineEnd(outputStream);

    SearchRecord record {};
    searchFirst(path + "*.*", walk::attributeMask, record);
    while (searchError == 0) {
        if (walk::entersEntry(record.found.attribute, record.name.chars.data(), record.name.length, path.length)) {
            DirNode* node = newRecord<DirNode>();
            node->path = path + record.name + "\\";
            node->next = nullptr;
            if (last != nullptr) last->next = node;
            if (first == nullptr) first = node;
            last = node;
        }
        searchNext(record);
    }

    for (DirNode* node = first; node != nullptr; node = node->next) {
        listDirectory(node->path);
        flushStream(outputStream);
        checkIo();
    }

    while (first != nullptr) {
        DirNode* next = first->next;
        releaseRecord(first);
        first = next;
    }
}
