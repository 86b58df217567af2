// Running the programs as whole processes: without a terminal, with given input, and in a
// private mount namespace whose current directory is a fresh tmpfs.
#pragma once

#include "support/scratch.h"

#include <string>
#include <vector>

struct Outcome {
    int status = -1;      // the exit status, or 128 + the signal that ended the process
    std::string out;      // standard output
    std::string err;      // standard error
};

struct RunOptions {
    std::string directory;  // empty: the test's own
    std::string input;      // standard input; /dev/null when empty
};

// Runs the command in a session of its own, so it has no controlling terminal.
Outcome run(const std::vector<std::string>& command, const RunOptions& options = {});
Outcome shell(const std::string& script, const RunOptions& options = {});

std::string quoted(const std::string& text);

// Runs script with sh in a new user and mount namespace, in a fresh tmpfs of the given size
// mounted on a directory of its own; $RESULTS names a host directory that outlives it.
struct PrivateDrive {
    explicit PrivateDrive(std::string size = "64m");
    Outcome run(const std::string& script, const RunOptions& options = {}) const;
    std::string result(const std::string& name) const { return readFile(results.path(name)); }
    std::string size;
    Scratch mountPoint;
    Scratch results;
};
