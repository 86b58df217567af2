// The hosts the programs are tested on as whole processes: Linux, and the Windows build under
// Wine when one is given to the build (WINDOWS_BUILD). Tables whose expectations are the same
// on both run once per host.
#pragma once

#include "support/terminal.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

struct Host {
    std::string name;                   // "Linux" or "Windows"
    std::vector<std::string> launcher;  // what runs a program of the host, before its path
    std::string linemerge;
    std::string dirtree;
    std::string probe;         // the small test program over the runtime
    std::string consoleInput;  // the name that opens the keyboard
    std::string prefix;        // Windows: the Wine prefix
    // What a terminal session runs first. Wine takes a break from its terminal as the signal
    // that the terminal's driver raises, and the driver echoes the key, which no Windows
    // console does: Windows' sessions turn that echo off.
    std::string terminalSetup;
    // The command that runs program with the parameters on this host.
    std::vector<std::string> command(const std::string& program, const std::vector<std::string>& parameters) const;
    // The same as the start of a shell command, quoted, for parameters to follow.
    std::string shellCommand(const std::string& program) const;
};

// Test names and messages show the host by its name.
void PrintTo(const Host& host, std::ostream* out);

const Host& linuxHost();
std::vector<Host> testedHosts();
// The Windows host, where a Windows build was given; nullptr otherwise.
const Host* windowsHost();
std::string hostName(const ::testing::TestParamInfo<Host>& info);

// The screen after a break typed on the terminal. Under Wine the terminal's break signal reaches
// Wine's console host along with the program, and a Wine process that the signal meets on its
// way out at times writes Wine's own report of its end below the program's text (its server
// client's or the dynamic loader's): on Windows' sessions the screen is taken up to such a
// report.
std::string screenAfterABreak(const Host& host, Terminal& terminal);
