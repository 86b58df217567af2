// The write loop over the host's one write: what is left after a first write that did not take
// the whole text, with the full-disk and full-device rules; the text of whole lines in pieces a
// pipe takes whole; and the loop for a host's own screen.
#include "runtime/platform/write_loop.h"

#include <algorithm>

namespace platform {

ErrorNumber writeRest(Handle handle, const unsigned char* next, std::size_t length, host::Written written,
                      Target target, bool& allTaken)
{
    for (;;) {
        if (written.failure != 0) return written.failure;
        if (written.full || written.count == 0) {
            bool device = target == Target::unknown ? host::isDevice(handle) : target == Target::device;
            if (written.full && device) return error::writeFault;
            allTaken = false;
            return 0;
        }
        next += written.count;
        length -= std::min(written.count, length);
        if (length == 0) return 0;
        written = host::writeSome(handle, next, length);
    }
}

ErrorNumber writeInWholeLines(Handle handle, const unsigned char* text, std::size_t count, Target target, bool pipe,
                              bool& allTaken)
{
    if (!pipe) return writeAll(handle, text, count, target, allTaken);
    allTaken = true;
    while (count > 0) {
        std::size_t piece = count;
        if (piece > host::pipeAtomicBytes) {
            piece = host::pipeAtomicBytes;
            while (piece > 0 && text[piece - 1] != '\n') --piece;
            if (piece == 0) piece = host::pipeAtomicBytes;  // no line end in it: no line is that long
        }
        ErrorNumber failure = writeAll(handle, text, piece, target, allTaken);
        if (failure != 0 || !allTaken) return failure;
        text += piece;
        count -= piece;
    }
    return 0;
}

void writeWhole(Handle handle, const void* text, std::size_t length)
{
    bool ignored = true;
    writeAll(handle, text, length, Target::device, ignored);
}

}  // namespace platform
