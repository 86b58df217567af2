// A fresh directory below the test's working directory, removed at the end, and whole-file
// reads and writes.
#pragma once

#include <string>

struct Scratch {
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::string path(const std::string& name) const { return root + "/" + name; }
    std::string root;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
