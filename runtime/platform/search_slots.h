// The search slots that both hosts keep. A record carries which slot its search is in and the
// search's generation in its first bytes, so that a record that was never filled by find
// first, or one whose search has ended, is told apart from a live one. A host's search record
// has `bool live` and `std::uint32_t generation`.
#pragma once

#include "runtime/platform/system.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace platform::slots {

struct SearchState {
    std::uint32_t slot;
    std::uint32_t generation;
};
static_assert(sizeof(SearchState) <= sizeof(SearchRecord::searchState));

// The live search that the record holds, or nullptr.
template <typename Search, std::size_t count>
Search* liveSearch(const SearchRecord& record, Search (&searches)[count])
{
    SearchState state {};
    std::memcpy(&state, record.searchState, sizeof state);
    if (state.slot >= count) return nullptr;
    Search& search = searches[state.slot];
    if (!search.live || search.generation != state.generation) return nullptr;
    return &search;
}

// The first slot without a live search; count when every one is taken.
template <typename Search, std::size_t count>
std::size_t freeSlot(Search (&searches)[count])
{
    std::size_t slot = 0;
    while (slot < count && searches[slot].live) ++slot;
    return slot;
}

// Makes the search in the slot live under a new generation, and puts both into the record.
template <typename Search, std::size_t count>
void startSearch(Search (&searches)[count], std::size_t slot, SearchRecord& record)
{
    static std::uint32_t lastGeneration = 0;
    searches[slot].live = true;
    searches[slot].generation = ++lastGeneration;
    SearchState state {std::uint32_t(slot), searches[slot].generation};
    std::memcpy(record.searchState, &state, sizeof state);
}

// A name the old path syntax cannot carry, which both hosts give the system attribute: one
// holding its separator "\", or a control character, which no old name holds and which would
// split or forge a line of text naming it.
inline bool unfitName(const char* name)
{
    for (const char* next = name; *next != '\0'; ++next) {
        auto character = static_cast<unsigned char>(*next);
        if (character == '\\' || character < 0x20 || character == 0x7F) return true;
    }
    return false;
}

}  // namespace platform::slots
