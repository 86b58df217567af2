// Splitting the command tail. Every call scans the tail afresh.
#include "runtime/parameters.h"

#include "runtime/platform/system.h"

namespace {

bool separates(char character) { return static_cast<unsigned char>(character) <= 0x20; }

// Finds the next run of non-separators at or after position; false when the tail is exhausted.
bool nextRun(std::string_view tail, std::size_t& position, std::string_view& run)
{
    while (position < tail.size() && separates(tail[position])) ++position;
    std::size_t start = position;
    while (position < tail.size() && !separates(tail[position])) ++position;
    run = tail.substr(start, position - start);
    return !run.empty();
}

}  // namespace

std::uint16_t countParameters(std::string_view tail)
{
    std::uint16_t count = 0;
    std::size_t position = 0;
    std::string_view run;
    while (count < UINT16_MAX && nextRun(tail, position, run)) ++count;
    return count;
}

std::string_view wholeParameterIn(std::string_view tail, std::uint16_t n)
{
    std::size_t position = 0;
    std::string_view run;
    for (std::uint16_t index = 1; n != 0 && nextRun(tail, position, run); ++index)
        if (index == n) return run;
    return {};
}

Str255 parameterIn(std::string_view tail, std::uint16_t n) { return toStr255(wholeParameterIn(tail, n)); }

std::uint16_t parameterCount() { return countParameters(platform::commandTail()); }

Str255 parameterAt(std::uint16_t n) { return parameterIn(platform::commandTail(), n); }

bool parameterFits(std::uint16_t n) { return wholeParameterIn(platform::commandTail(), n).size() <= 255; }
