// set_attributes ATTRIBUTES NAME [ATTRIBUTES NAME ...]: gives each name the attributes, a list
// of hidden, system and readonly joined by commas, or normal, through the system's own request.
#include <cwchar>
#include <windows.h>

int wmain(int count, wchar_t** arguments)
{
    for (int index = 1; index + 1 < count; index += 2) {
        DWORD attributes = 0;
        if (std::wcsstr(arguments[index], L"hidden")) attributes |= FILE_ATTRIBUTE_HIDDEN;
        if (std::wcsstr(arguments[index], L"system")) attributes |= FILE_ATTRIBUTE_SYSTEM;
        if (std::wcsstr(arguments[index], L"readonly")) attributes |= FILE_ATTRIBUTE_READONLY;
        if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
        if (!::SetFileAttributesW(arguments[index + 1], attributes)) return 1;
    }
    return 0;
}
