// The heap: blocks of exactly the size asked for, given back with that size. No room ends the
// process with 203; giving back a block outside the used part of the heap ends it with 204.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

void* allocateBlock(std::uint16_t size);
void releaseBlock(void* block, std::uint16_t size);

// A fixed-size record on the heap, and its release with the same size.
template <typename Record>
Record* newRecord()
{
    static_assert(sizeof(Record) <= UINT16_MAX);
    return new (allocateBlock(std::uint16_t(sizeof(Record)))) Record;
}

template <typename Record>
void releaseRecord(Record* record)
{
    releaseBlock(record, std::uint16_t(sizeof(Record)));
}
