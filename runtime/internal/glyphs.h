// How each byte shows on the screen: as the PC character set's glyph, in UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The glyph of a control code (0 to 31, 127) or of a byte from 80h up.
std::string_view pcGlyph(unsigned char byte);

// The length of the UTF-8 sequence at text: 0 when it is not a valid one, or when it is cut
// off by the end of what is given (see utf8Prefix).
std::size_t utf8SequenceLength(const unsigned char* text, std::size_t available);

// The code point of a valid UTF-8 sequence of the given length.
std::uint32_t utf8CodePoint(const unsigned char* sequence, std::size_t length);

// True when the bytes given are the start of a valid UTF-8 sequence that needs more bytes.
bool utf8Prefix(const unsigned char* text, std::size_t available);

// True for the characters that change the order in which a terminal shows the text around
// them: the bidirectional marks, embeddings, overrides and isolates.
bool isBidirectionalControl(std::uint32_t codePoint);
