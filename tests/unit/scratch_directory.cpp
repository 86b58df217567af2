/*
 * Gives a test a uniquely named directory, byte-exact file access inside it, and removal of the
 * whole tree at the end.
 */
#include "scratch_directory.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

ScratchDirectory::ScratchDirectory()
{
    std::string pattern = (std::filesystem::current_path() / "scratch-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = pattern;
}

ScratchDirectory::~ScratchDirectory()
{
    // Failures land here instead of being thrown out of a destructor.
    std::error_code ignored;
    // Gives back rights a test may have taken from the directory, without which its entries could
    // not be removed.
    std::filesystem::permissions(root, std::filesystem::perms::all, ignored);
    std::filesystem::remove_all(root, ignored);
}

void ScratchDirectory::write(const std::string& name, const std::string& bytes) const
{
    std::ofstream(path(name), std::ios::binary) << bytes;
}

std::string ScratchDirectory::read(const std::string& name) const
{
    std::ifstream in(path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
