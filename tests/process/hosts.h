// The hosts the programs are tested on as whole processes: Linux, and the Windows build under
// Wine when one is given to the build (WINDOWS_BUILD). Tables whose expectations are the same
// on both run once per host.
#pragma once

#include <gtest/gtest.h>
#include <string>
#include <vector>

struct Host {
    std::string name;                   // "Linux" or "Windows"
    std::vector<std::string> launcher;  // what runs a program of the host, before its path
    std::string linemerge;
    std::string dirtree;
    std::string prefix;  // Windows: the Wine prefix
    // The command that runs program with the parameters on this host.
    std::vector<std::string> command(const std::string& program, const std::vector<std::string>& parameters) const;
};

// Test names and messages show the host by its name.
void PrintTo(const Host& host, std::ostream* out);

const Host& linuxHost();
std::vector<Host> testedHosts();
std::string hostName(const ::testing::TestParamInfo<Host>& info);
