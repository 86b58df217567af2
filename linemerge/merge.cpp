// The merge: passes over all sources in table order until every file source is exhausted,
// each pass written and flushed as one piece of text, with every piece whole.
#include "linemerge/sources.h"
#include "runtime/heap.h"
#include "runtime/io_error.h"
#include "runtime/stack.h"

#include <cstring>
#include <string_view>

namespace {

// One pass's text: every piece whole, up to ten pieces of at most 255 characters each.
struct PassText {
    std::uint16_t length;
    char chars[maximumSources * 255];
};

void append(PassText& pass, std::string_view piece)
{
    std::memcpy(pass.chars + pass.length, piece.data(), piece.size());
    pass.length = std::uint16_t(pass.length + piece.size());
}

}  // namespace

void mergeLines()
{
    checkStack(sizeof(PassText) + 1024);
    PassText mergedLine;
    bool allDone;
    do {
        allDone = true;
        mergedLine.length = 0;
        std::uint16_t count = sourceCount;
        for (std::uint16_t index = 1; index <= count; ++index) {
            Source& source = *sources[index];
            if (source.isFile) {
                bool atEnd = atEndOfFile(source.stream);
                checkIo();
                // The piece is read straight into its place in the pass.
                if (!atEnd) {
                    mergedLine.length = std::uint16_t(
                        mergedLine.length + readStringInto(source.stream, 255, mergedLine.chars + mergedLine.length));
                    skipLine(source.stream);
                    checkIo();
                }
                if (allDone) {
                    allDone = atEndOfFile(source.stream);
                    checkIo();
                }
            } else {
                append(mergedLine, view(source.text));
            }
        }
        writeString(outputStream, std::string_view(mergedLine.chars, mergedLine.length), 0);
        endWrite(outputStream);
        checkIo();
        flushStream(outputStream);
        checkIo();
    } while (!allDone);
}

void closeSources()
{
    checkStack(64);
    for (std::uint16_t index = 1; index <= sourceCount; ++index) {
        Source* source = sources[index];
        if (source->isFile) {
            closeStream(source->stream);
            checkIo();
        }
        releaseRecord(source);
    }
}
