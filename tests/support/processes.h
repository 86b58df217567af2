// Running the programs as whole processes: without a terminal, with given input, and in a
// private mount namespace whose current directory is a fresh tmpfs.
#pragma once

#include "support/scratch.h"

#include <csignal>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

struct Outcome {
    int status = -1;      // the exit status, or 128 + the signal that ended the process
    std::string out;      // standard output
    std::string err;      // standard error
};

struct RunOptions {
    std::string directory;  // empty: the test's own
    std::string input;      // standard input; /dev/null when empty
    // Descriptors the command gets beside the standard ones: in the child, and the test's own.
    std::vector<std::pair<int, int>> descriptors;
};

// Runs the command in a session of its own, so it has no controlling terminal.
Outcome run(const std::vector<std::string>& command, const RunOptions& options = {});
Outcome shell(const std::string& script, const RunOptions& options = {});

std::string shellQuoted(const std::string& text);

// What starts a program in a shell script so that it takes breaks: a shell without job control
// starts a command in the background with SIGINT ignored, and the programs then leave it so.
inline const std::string takingBreaks = "env --default-signal=INT ";

// A shell loop that waits until the process $pid has taken the SIGINT sent to it (it is no
// longer pending), so that a second one is not merged with it.
inline const std::string firstBreakTaken =
    "while grep -qE '^(SigPnd|ShdPnd):[[:space:]]*[0-9a-f]*[2367abef]$' /proc/$pid/status; do sleep 0.01; done";

// The ways a run is ended while it goes on, each a shell command with the process's id in $pid
// (and, for a reader, the FIFO it reads open as descriptor 3), and the status each leaves.
struct Ending {
    const char* what;
    std::string command;
    int status;
};
inline const Ending twoBreaks {"two breaks", "kill -INT $pid && " + firstBreakTaken + " && kill -INT $pid", 255};
inline const Ending terminated {"SIGTERM", "kill -TERM $pid", 128 + SIGTERM};
inline const Ending hungUp {"SIGHUP", "kill -HUP $pid", 128 + SIGHUP};
inline const Ending readerGone {"the reader going away", "exec 3<&-", 160};

// A shell loop that waits until every thread of the process $pid but its first sleeps, as the
// read-ahead's helpers do once they have read all they may, or the process has ended; it gives
// up after some 30 s, where a test's assertions hold either way.
inline const std::string helpersAsleep =
    "tries=0; while [ $tries -lt 3000 ] && kill -0 $pid 2>/dev/null; do awake=0;"
    " for task in /proc/$pid/task/*; do [ \"${task##*/}\" = \"$pid\" ] && continue;"
    " read -r _ _ state _ < \"$task/stat\" 2>/dev/null && [ \"$state\" != S ] && awake=1; done;"
    " [ $awake = 0 ] && break; tries=$((tries + 1)); sleep 0.01; done";

// Runs script with sh in a mount namespace of its own (with a user namespace where the machine
// allows one, else as root without), in a fresh tmpfs of the given size mounted on a directory
// of its own; $RESULTS names a host directory that outlives it.
struct PrivateDrive {
    explicit PrivateDrive(std::string size = "64m");
    Outcome run(const std::string& script, const RunOptions& options = {}) const;
    std::string result(const std::string& name) const { return readFile(results.path(name)); }
    std::string size;
    Scratch mountPoint;
    Scratch results;
};

// Why no private drive can be made here; empty where one can.
const std::string& privateDriveRefusal();

// Tests that each run on a private drive: skipped, with the reason, where none can be made.
class DriveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!privateDriveRefusal().empty()) GTEST_SKIP() << privateDriveRefusal();
    }
};
