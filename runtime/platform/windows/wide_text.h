// Names and the command line cross the Win32 API as UTF-16 and live in the runtime as UTF-8.
#pragma once

#include <cstddef>

namespace platform::windowsHost {

// A name as the wide API takes it: converted from UTF-8, and given as the "\\?\" form of its
// full path when it is too long for MAX_PATH. Fixed in size, so that no request allocates.
struct WideName {
    static constexpr std::size_t capacity = 32768;
    wchar_t text[capacity];
    bool fits = false;  // false when the name could not be converted or is too long even so
};

// Fills name from a UTF-8 name ended by a NUL; the caller keeps the record (it is large).
void toWideName(const char* utf8, WideName& name);
// The same for a full path that the program built itself ("C:\a.\b "), always in the "\\?\"
// form, which Windows takes as it stands: its ordinary rules would drop a trailing period or
// blank from a folder's name and so name another folder.
void toLiteralWideName(const char* utf8, WideName& name);

// UTF-16 to UTF-8 and back, each ended by a NUL within the given room. The count written,
// without the NUL; 0 when the text does not fit. Every UTF-16 text survives the way there and
// back, a lone surrogate too.
std::size_t toUtf8(const wchar_t* wide, std::size_t wideLength, char* utf8, std::size_t room);
std::size_t toUtf16(const char* utf8, std::size_t utf8Length, wchar_t* wide, std::size_t room);

}  // namespace platform::windowsHost
