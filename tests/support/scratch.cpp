#include "support/scratch.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#endif

// A name no other test of this run or of a run beside it has taken: made, not just looked for.
Scratch::Scratch()
{
    static std::mt19937_64 names {std::random_device {}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[17];
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(names()));
        std::filesystem::path candidate = std::filesystem::current_path() / (std::string("scratch-") + suffix);
        std::error_code failure;
        if (std::filesystem::create_directory(candidate, failure)) {
            root = candidate.generic_string();
            return;
        }
    }
    throw std::runtime_error("no scratch directory could be made");
}

namespace {

#ifdef _WIN32
// The C library's removal cannot reach a path longer than MAX_PATH, which tests make below the
// scratch directory: Windows' own calls take one in the "\\?\" form of a full path.
void removeTree(const std::wstring& path)
{
    WIN32_FIND_DATAW entry;
    HANDLE search = ::FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring inner = path + L"\\" + name;
            ::SetFileAttributesW(inner.c_str(), FILE_ATTRIBUTE_NORMAL);
            DWORD kind = entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
            if (kind == FILE_ATTRIBUTE_DIRECTORY)
                removeTree(inner);
            else if (!::DeleteFileW(inner.c_str()))
                ::RemoveDirectoryW(inner.c_str());
        } while (::FindNextFileW(search, &entry));
        ::FindClose(search);
    }
    ::RemoveDirectoryW(path.c_str());
}

void removeScratch(const std::string& root)
{
    std::wstring wide = std::filesystem::absolute(root).wstring();
    for (wchar_t& unit : wide)
        if (unit == L'/') unit = L'\\';
    removeTree(L"\\\\?\\" + wide);
}
#else
// Tests take permissions away; they are given back so that everything can be removed.
void removeScratch(const std::string& root)
{
    std::error_code ignored;
    std::filesystem::permissions(root, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    for (auto entry = std::filesystem::recursive_directory_iterator(root, ignored);
         entry != std::filesystem::recursive_directory_iterator(); entry.increment(ignored))
        if (entry->is_directory(ignored) && !entry->is_symlink(ignored))
            std::filesystem::permissions(entry->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(root, ignored);
}
#endif

}  // namespace

Scratch::~Scratch() { removeScratch(root); }

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}
