// A host of the test's own under the platform's shared half, as a build tool's virtual file
// system is: directories and files live in memory, and every directory opened and every write
// asked for is logged, with the thread that asked, so that a test can check the order of what
// was read and how text was handed over.
#pragma once

#include "runtime/platform/system.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fakeHost {

struct Entry {
    std::string name;
    std::uint8_t attributes;
};

// A tree by path in the old syntax below the root ("" the root, "a\b"); "." and ".." are not
// given, and are added to every directory.
void setTree(const std::map<std::string, std::vector<Entry>>& tree);
// A tree of directories only: each path given is a directory, its parents made as needed.
void setDirectories(const std::vector<std::string>& paths);

// A directory changed by someone else: entries made in it come first in its order, as a file
// system ordered by hash may place them before what was read; entries removed leave the rest
// where it was. Each entry keeps its place (its position) for as long as it is there.
void addEntries(const std::string& path, const std::vector<Entry>& entries);
void removeEntries(const std::string& path, const std::vector<std::string>& names);
// Whether the host can read a directory on from an entry's position (Linux), or not (Windows).
void setDirectoryPositions(bool available);
// What the entries' positions count from, so that they are large (the default, as a file
// system's hash cookies are) or small numbers (as a tmpfs gives). Above 2 + the entries made.
void setPositionBase(std::uint64_t base);

struct Opened {
    std::string path;
    bool byHelper;  // on a thread other than the one that set the tree
};
std::vector<Opened> opened();
std::size_t openedByHelpers();

void setProcessors(unsigned count);
// Directories are read by a server of the host's, one at a time, each open taking this long on
// the host's clock and none of the reader's processor time, as Wine's server reads them: more
// readers read no more directories a second. 0 goes back to the machine's clock.
void serveDirectoriesOneAtATime(std::uint64_t microsecondsEach);
// Each open of a directory keeps the processor busy this long, as reading a large warm directory
// does: the walk, which reads nothing a helper read, comes to wait for the helpers.
void busyInEachOpen(std::uint64_t microseconds);
void setDescriptorsLeft(std::size_t count);
// Each open waits this long for a disk that serves many opens at once, using no processor time:
// more helpers read more.
void readsWaitInParallel(std::uint64_t microseconds);
// What one more helper costs the process, as the host counts it (64 KiB at first).
void setHelperFootprint(std::size_t bytes);
// Helpers' opens of a directory fail as a process out of descriptors; the walk's succeed.
void refuseHelpersDescriptors(bool refused);
// The walk's next readers of a directory cannot be made, as with no memory left; the count of
// those refused so far.
void refuseWalksReaders(std::size_t count);
std::size_t walksReadersRefused();

// A helper that reads the directory at path waits in its first entry until the walk is refused
// an open (below); helperHeld tells whether one waits there now.
void holdHelperIn(const std::string& path);
bool helperHeld();
// The walk's opens of a directory fail as a process out of descriptors while a helper has one
// open; the count of those refused so far.
void shortOfDescriptorsWhileHelpersRead(bool refused);
std::size_t walksOpensRefused();

// Files: each write takes at most this many bytes (0: all it is given).
void limitEachWrite(std::size_t most);
// Files created from now on are pipes (isPipe answers true).
void writeToPipes(bool pipes);
// The disk takes this many more bytes, then is full.
void diskRoom(std::size_t bytes);
struct Write {
    std::size_t asked;
    std::size_t taken;
    bool byHelper;  // on a thread other than the one that reset the host
};
std::vector<Write> writes();
std::string fileContents(const std::string& name);

// Back to an empty tree, one processor, no limits, no log, with positions.
void reset();

}  // namespace fakeHost
