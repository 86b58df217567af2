// The searches' part of giving memory back: private to the platform's shared half.
#pragma once

namespace platform {

// The listings that searches in progress read are given back around releaseThreads, which
// stops the helper threads and gives back their memory: the program alone would hold none.
// Where the drive keeps positions with their entries, a search then reads on in its directory
// from the system's position; elsewhere it keeps the entries it has still to give, apart from the
// read-ahead's memory. True when anything was given back.
bool releaseSearchListings(bool (*releaseThreads)());

}  // namespace platform
