// The merge: passes over all sources in table order until every file source is exhausted,
// each pass written and flushed as one piece of text.
#include "linemerge/sources.h"
#include "runtime/heap.h"
#include "runtime/io_error.h"
#include "runtime/stack.h"

void mergeLines()
{
    checkStack(1024);
    bool allDone;
    do {
        allDone = true;
        Str255 mergedLine;
        std::uint16_t count = sourceCount;
        for (std::uint16_t index = 1; index <= count; ++index) {
            Source& source = *sources[index];
            if (source.isFile) {
                bool atEnd = atEndOfFile(source.stream);
                checkIo();
                Str255 piece;
                if (!atEnd) {
                    piece = readString(source.stream, 255);
                    skipLine(source.stream);
                    checkIo();
                }
                if (allDone) {
                    allDone = atEndOfFile(source.stream);
                    checkIo();
                }
                append(mergedLine, view(piece));
            } else {
                append(mergedLine, view(source.text));
            }
        }
        writeString(outputStream, mergedLine, 0);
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
