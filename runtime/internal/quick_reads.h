// The read operations' quick paths, inline so that a loop of reads costs a few instructions a
// read: a stream that can be read, with its next characters at hand in its buffer or in a disk
// file's read-ahead block, needs no call. Everything else, a refill among it, is done out of
// line (text_reader.cpp). Included by text_stream.h alone.
#pragma once

#include "runtime/io_error.h"
#include "runtime/text_stream.h"

#include <bit>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace textReading {

inline constexpr char carriageReturn = 13;
inline constexpr char lineFeed = 10;
inline constexpr char controlZ = 26;

inline bool readableNow(const TextStream& stream)
{
    return stream.state == StreamState::reading && pendingIoError == 0;
}

// The characters at hand: the buffer's, or when it is empty, a disk file's read-ahead block's,
// where they lie. None at hand calls for a refill.
inline std::string_view atHand(const TextStream& stream)
{
    if (stream.bufferPosition != stream.bufferEnd)
        return {stream.buffer + stream.bufferPosition, std::size_t(stream.bufferEnd - stream.bufferPosition)};
    if (const platform::ReadBlock* block = stream.block)
        return {reinterpret_cast<const char*>(block->data) + block->start, block->end - block->start};
    return {};
}

// Takes count of the characters at hand, from where atHand found them.
inline void take(TextStream& stream, std::size_t count)
{
    if (stream.bufferPosition != stream.bufferEnd)
        stream.bufferPosition = std::uint16_t(stream.bufferPosition + count);
    else if (count != 0)
        stream.block->start += count;
}

#if defined(__SSE2__)
// The line ends and Ctrl-Z bytes among the sixteen characters at text + at, one bit each;
// copying, the sixteen are stored at into + at too.
template <bool copying>
inline unsigned endsAmong(const char* text, char* into, std::size_t at)
{
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
    if constexpr (copying) _mm_storeu_si128(reinterpret_cast<__m128i*>(into + at), chunk);
    const __m128i returns = _mm_set1_epi8(carriageReturn), controlZs = _mm_set1_epi8(controlZ);
    return unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, returns), _mm_cmpeq_epi8(chunk, controlZs))));
}
#endif

// The length of the run of ordinary characters at text: up to the first carriage return or
// Ctrl-Z, at most length; copying, the run is also stored at into on the way. One scan for both
// ends: sixteen characters at a time where the processor compares them at once, the last sixteen
// overlapping those before them, each sixteen stored as it is scanned (so into's room for
// length characters may be written beyond the run); below sixteen, eight at a time, where a
// byte equal to either makes its byte of x ^ pattern zero, and the lowest byte flagged by the
// zero-byte test is always a true zero (a false flag only ever stands above one).
template <bool copying>
inline std::size_t scanOrdinaryRun(const char* text, std::size_t length, char* into)
{
#if defined(__SSE2__)
    if (length >= 16) {
        std::size_t at = 0;
        for (; at + 16 <= length; at += 16)
            if (unsigned found = endsAmong<copying>(text, into, at)) return at + std::size_t(std::countr_zero(found));
        if (at == length) return length;
        // The characters before at are ordinary: no flag stands for them.
        std::size_t last = length - 16;
        unsigned found = endsAmong<copying>(text, into, last);
        return found != 0 ? last + std::size_t(std::countr_zero(found)) : length;
    }
#endif
    auto ran = [&](std::size_t run) {
        if constexpr (copying) std::memcpy(into, text, run);
        return run;
    };
    std::size_t at = 0;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
        constexpr std::uint64_t returns = ones * std::uint8_t(carriageReturn), controlZs = ones * std::uint8_t(controlZ);
        for (; at + 8 <= length; at += 8) {
            std::uint64_t word;
            std::memcpy(&word, text + at, sizeof word);
            std::uint64_t isReturn = word ^ returns, isControlZ = word ^ controlZs;
            std::uint64_t found = (((isReturn - ones) & ~isReturn) | ((isControlZ - ones) & ~isControlZ)) & highs;
            if (found != 0) return ran(at + std::size_t(std::countr_zero(found)) / 8);
        }
    }
    while (at < length && text[at] != carriageReturn && text[at] != controlZ) ++at;
    return ran(at);
}

inline std::size_t ordinaryRun(const char* text, std::size_t length)
{
    return scanOrdinaryRun<false>(text, length, nullptr);
}

inline std::size_t copyOrdinaryRun(const char* text, std::size_t length, char* into)
{
    return scanOrdinaryRun<true>(text, length, into);
}

std::uint8_t readStringIntoOutOfLine(TextStream& stream, std::uint8_t maximumLength, char* into);
bool atEndOfFileOutOfLine(TextStream& stream);
void skipLineOutOfLine(TextStream& stream);

}  // namespace textReading

// The line, or as much of it as the maximum takes, when that much is at hand: one scan that
// copies as it goes.
inline std::uint8_t readStringInto(TextStream& stream, std::uint8_t maximumLength, char* into)
{
    if (textReading::readableNow(stream)) {
        std::string_view next = textReading::atHand(stream);
        if (next.size() >= maximumLength) {
            std::size_t run = textReading::copyOrdinaryRun(next.data(), maximumLength, into);
            textReading::take(stream, run);
            return std::uint8_t(run);
        }
    }
    return textReading::readStringIntoOutOfLine(stream, maximumLength, into);
}

// A stream that cannot be read says it is at its end, so that a loop reading up to the end
// always ends.
inline bool atEndOfFile(TextStream& stream)
{
    if (textReading::readableNow(stream)) {
        std::string_view next = textReading::atHand(stream);
        if (!next.empty()) return next[0] == textReading::controlZ;
    }
    return textReading::atEndOfFileOutOfLine(stream);
}

inline void skipLine(TextStream& stream)
{
    // The rest of the line and its line end, when they are at hand whole: right after a read,
    // most often the line end alone.
    if (textReading::readableNow(stream)) {
        std::string_view next = textReading::atHand(stream);
        std::size_t run = textReading::ordinaryRun(next.data(), next.size());
        if (run + 1 < next.size() && next[run] == textReading::carriageReturn &&
            next[run + 1] == textReading::lineFeed) {
            textReading::take(stream, run + 2);
            return;
        }
    }
    textReading::skipLineOutOfLine(stream);
}
