// Bounded strings: a length kept beside at most Capacity bytes of text, with no terminator.
// Every assignment and concatenation keeps the first characters that fit and drops the rest.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

template <std::size_t Capacity>
struct BoundedString {
    static_assert(Capacity >= 1 && Capacity <= 255);
    std::uint8_t length = 0;
    std::array<char, Capacity> chars;  // only the first length bytes are meaningful
};

using Str255 = BoundedString<255>;

template <std::size_t Capacity>
std::string_view view(const BoundedString<Capacity>& text)
{
    return {text.chars.data(), text.length};
}

template <std::size_t Capacity>
void assign(BoundedString<Capacity>& target, std::string_view text)
{
    target.length = std::uint8_t(std::min(text.size(), Capacity));
    std::copy_n(text.data(), target.length, target.chars.data());
}

template <std::size_t Capacity, std::size_t SourceCapacity>
void assign(BoundedString<Capacity>& target, const BoundedString<SourceCapacity>& source)
{
    assign(target, view(source));
}

// Appends as much of text as still fits the target's maximum.
template <std::size_t Capacity>
void append(BoundedString<Capacity>& target, std::string_view text)
{
    std::size_t room = Capacity - target.length;
    std::size_t taken = std::min(room, text.size());
    std::copy_n(text.data(), taken, target.chars.data() + target.length);
    target.length = std::uint8_t(target.length + taken);
}

Str255 toStr255(std::string_view text);
Str255 toStr255(char character);

Str255 operator+(const Str255& left, std::string_view right);
Str255 operator+(const Str255& left, const Str255& right);
Str255 operator+(const Str255& left, char right);

template <std::size_t Left, std::size_t Right>
bool operator==(const BoundedString<Left>& left, const BoundedString<Right>& right)
{
    return view(left) == view(right);
}

template <std::size_t Capacity>
bool operator==(const BoundedString<Capacity>& left, std::string_view right)
{
    return view(left) == right;
}
