// Reading directories ahead of a depth-first walk, on helper threads, as a disk cache would. A
// directory is read whole into a listing: the entries that the walk's search returns, in
// directory order, and the error the search ends with. The walk still asks for one directory at
// a time and gets exactly what reading it then would give on an unchanging tree; the helpers read
// the directories it will come to next, in the order it will come to them, within a window.
#pragma once

#include "runtime/platform/system.h"

#include <cstddef>
#include <cstdint>

namespace platform::readAhead {

struct Listing;

void allow(bool allowed);
// Whether the run may read ahead at all (DIRTREE_READ_AHEAD is not 0), whether or not it does.
bool allowed();

// The listing of the walk's directory at path (the old syntax below the root, "" for the root):
// read ahead, waited for while a helper reads it, or read now. nullptr when reading ahead is off
// or cannot serve this directory; the search then reads it itself.
Listing* begin(const char* path, std::size_t length);

// The directory's opening failed with this number; 0 when it was opened.
ErrorNumber openFailure(const Listing& listing);
// The entry at position, moving position on, and where reading the directory itself goes on
// after it; false at the end, with the number the search ends with (18, or the error that
// reading the directory gave).
bool entry(const Listing& listing, std::size_t& position, const char*& name, std::uint8_t& nameLength,
           std::uint8_t& attributes, std::uint64_t& resumeAt, ErrorNumber& endNumber);

// The search over the listing has ended.
void finished(Listing& listing);

// For a search that must give its listing back where the host cannot go on reading a directory
// from a position: the entries from position on, in pages of their own, apart from the pool;
// the search's position is then 0 in it, and the listing it read is finished. nullptr when
// there is no room for them, or when the listing is such a rest already.
Listing* keepRest(Listing& listing, std::size_t& position);

// The program's output failed (writeBehind::failed): a walk that waits for a listing stops
// waiting, and its searches find nothing until the check that ends the run. On any thread, but
// not in a signal handler.
void wakeTheWalk();

// Stops the helpers and gives back every listing (one that a search still reads, when that
// search ends); the next walk decides afresh whether to read ahead. False when nothing was held.
bool stop();
// Memory is short: stop, and read nothing ahead for the rest of the run.
bool release();

// What the read-ahead is doing, for tests and measurements.
struct Statistics {
    std::size_t helpers;  // at work: started, and not asked to leave
    std::size_t helpersIdle;
    std::size_t listingsAhead;  // made by helpers, not yet reached by the walk
    std::size_t bytesAhead;
    bool readsWait;             // reads wait for the disk rather than for the processor
    bool workWaits;             // what an idle helper is woken for: a directory to take, and room
    std::size_t helperLimit;    // the most helpers this walk may have
};
// On the walk's thread.
Statistics statistics();

}  // namespace platform::readAhead
