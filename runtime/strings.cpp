// Building and joining bounded strings.
#include "runtime/strings.h"

Str255 toStr255(std::string_view text)
{
    Str255 result;
    assign(result, text);
    return result;
}

// The view borrows the parameter's own byte, which is copied before this returns.
Str255 toStr255(char character) { return toStr255(std::string_view(&character, 1)); }

Str255 operator+(const Str255& left, std::string_view right)
{
    Str255 result = left;
    // With 200 characters in left and 100 in right, only the first 55 of right are taken.
    append(result, right);
    return result;
}

Str255 operator+(const Str255& left, const Str255& right) { return left + view(right); }

Str255 operator+(const Str255& left, char right) { return left + std::string_view(&right, 1); }
