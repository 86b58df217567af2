// Splitting the command tail. The process's own tail is split once, at the first question, into
// a table of where each parameter lies; a given tail is scanned afresh.
#include "runtime/parameters.h"

#include "runtime/internal/parameter_split.h"
#include "runtime/platform/system.h"
#include "runtime/process.h"

#include <cstdlib>
#include <cstring>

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

struct Split {
    bool done = false;
    ParameterNumber count = 0;
    std::string_view* runs = nullptr;  // entries 0 to count - 1
};

Split processTail;

const Split& splitTail()
{
    if (processTail.done) return processTail;
    const char* text = platform::commandTail();
    std::string_view tail(text, std::strlen(text));
    ParameterNumber count = countParameters(tail);
    auto* runs = static_cast<std::string_view*>(std::malloc(sizeof(std::string_view) * (count > 0 ? count : 1)));
    if (runs == nullptr) runtimeError(platform::error::notEnoughMemory);
    std::size_t position = 0;
    for (ParameterNumber index = 0; index < count; ++index) nextRun(tail, position, runs[index]);
    processTail = {true, count, runs};
    return processTail;
}

std::string_view wholeParameterAt(ParameterNumber n)
{
    const Split& split = splitTail();
    return n >= 1 && n <= split.count ? split.runs[n - 1] : std::string_view();
}

}  // namespace

ParameterNumber countParameters(std::string_view tail)
{
    ParameterNumber count = 0;
    std::size_t position = 0;
    std::string_view run;
    while (nextRun(tail, position, run)) ++count;
    return count;
}

std::string_view wholeParameterIn(std::string_view tail, ParameterNumber n)
{
    std::size_t position = 0;
    std::string_view run;
    for (ParameterNumber index = 1; n != 0 && nextRun(tail, position, run); ++index)
        if (index == n) return run;
    return {};
}

Str255 parameterIn(std::string_view tail, ParameterNumber n) { return toStr255(wholeParameterIn(tail, n)); }

ParameterNumber parameterCount() { return splitTail().count; }

Str255 parameterAt(ParameterNumber n) { return toStr255(wholeParameterAt(n)); }

bool parameterFits(ParameterNumber n) { return wholeParameterAt(n).size() <= 255; }
