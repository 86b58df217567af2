// dirtree's shared state: where the listing goes, the drive it lists, and the search.
#pragma once

#include "runtime/platform/system.h"
#include "runtime/strings.h"
#include "runtime/text_stream.h"

#include <cstdint>

extern TextStream outputStream;
extern char driveLetter;

void openOutput();
char currentDriveLetter();

// One directory search's record: the found entry, and its name as counted text.
struct SearchRecord {
    platform::SearchRecord found;
    Str255 name;
};

// 0 when the last search call produced an entry, else the system's error number.
extern std::uint16_t searchError;

void searchFirst(const Str255& pattern, std::uint16_t attributeMask, SearchRecord& record);
void searchNext(SearchRecord& record);

void listDirectory(Str255 path);
