// The table of sources that linemerge reads in lock-step, and its output.
#pragma once

#include "runtime/strings.h"
#include "runtime/text_stream.h"

#include <cstdint>

struct Source {
    Str255 text;        // a literal's text, or the file's name
    bool isFile;
    TextStream stream;  // open for reading for a file source; never touched for a literal
};

inline constexpr std::uint16_t maximumSources = 10;

extern Source* sources[maximumSources + 1];  // entries 1 to sourceCount
extern std::uint16_t sourceCount;
extern TextStream outputStream;

void parseCommandLine();
// A source: the text itself, or the file named by the parameter fileParameter (0: a text).
Source* newSource(const Str255& text, ParameterNumber fileParameter);
void mergeLines();
void closeSources();
