// The order helpers take work in: listings whose children are not all claimed wait in a heap by
// their next child's key, so a helper always takes the directory that comes first in the walk;
// and the giving up of listings the walk will never reach.
#pragma once

#include "runtime/platform/read_ahead/listing.h"
#include "runtime/platform/read_ahead/state.h"

namespace platform::readAhead {

// The listing's children wait for helpers while some are not yet claimed, it is not abandoned
// and the walk has not left it; otherwise it is out of the heap.
void updateHeap(Listing& listing) REQUIRES(lock);
void removeFromHeap(Listing& listing) REQUIRES(lock);

// The next child in the walk's order that no one has made, made now and put in its parent's made
// stack; nullptr when there is none, or no memory for it.
Listing* claimNext() REQUIRES(lock);

// One idle helper is woken when there is work it may take; a helper that takes work and leaves
// more wakes the next, so that as many wake as the work can use.
void wakeHelpers() REQUIRES(lock);

// The listing and everything made below it will never be reached. Listings a helper still reads
// are given back by it; the others go on the list to give back.
void abandon(Listing& listing, Listing*& giveBack) REQUIRES(lock, theWalk);
void abandonAll(Listing* list, Listing*& giveBack) REQUIRES(lock, theWalk);

}  // namespace platform::readAhead
