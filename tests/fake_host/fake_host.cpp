/*
 * Plays the operating system beneath the runtime's host calls, keeping directories and files in
 * memory and shaping delays, clocks and refusals as a test asks. The setters in fakeHost fill
 * shared state; the host functions in platform act on it and log opens and writes for the test to
 * read back. The thread that last called setTree or reset counts as the walk and any other as a
 * helper, which decides who is refused, held or logged as what. Helpers are real threads, so
 * switches whose setters take no lock have to be set before helpers start.
 */
#include "tests/fake_host/fake_host.h"

#include "runtime/platform/host.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

namespace fakeHost {
namespace {

// Guards the tree, the logs, the files and the state of the hold. It is not recursive, so a
// function that holds it must not call another that takes it. It is never held together with
// serverLock.
std::mutex lock;
// Each entry with its position, which orders the directory: new ones below all others.
struct Placed {
    Entry entry;
    // Kept when neighbours are added or removed, so a position a reader noted earlier still marks
    // the same place in the directory.
    std::int64_t position;
};
std::map<std::string, std::vector<Placed>> tree;
// The lowest position given to an added entry so far. It counts down across all directories
// together, so no two added entries share one.
std::int64_t firstPosition = 0;
bool positionsAvailable = true;
std::uint64_t positionBase = 1ull << 63;
std::vector<Opened> openLog;
std::thread::id walkThread;
unsigned processorCount = 1;
std::size_t descriptorsLeftNow = 1 << 16;
bool helpersRefused = false;
std::size_t readersToRefuse = 0, readersRefused = 0;
// A helper that reads heldIn waits in it until the walk is refused an open.
std::string heldIn;
bool helperWaitsInHold = false;
bool holdReleased = false;
std::condition_variable holdChanged;
bool walkShortWhileHelpersRead = false;
std::size_t directoriesOpenByHelpers = 0;
std::size_t walkOpensRefused = 0;
// The server that reads directories one at a time: each open takes this long on its clock
// (0: no server, and the clock is the machine's).
std::uint64_t serverMicroseconds = 0;
std::atomic<std::uint64_t> serverClock {0};
std::mutex serverLock;
std::condition_variable serverTurn;
// The next ticket to hand out and the ticket now being served; they are equal whenever no open is
// queued, which is why reset can leave them alone.
std::uint64_t serverTickets = 0, serverServing = 0;

std::uint64_t busyMicroseconds = 0;
std::size_t footprint = 64 * 1024;
// Opens that wait this long for a disk that serves many at once, taking none of the processor.
std::uint64_t waitMicroseconds = 0;
// One count per thread, because threadMicroseconds takes it off the time of the thread that asks.
thread_local std::uint64_t waitedMicroseconds = 0;
// The most one write takes; 0 means no limit, whereas for room below SIZE_MAX means no limit and 0
// a full disk.
std::size_t writeLimit = 0;
std::size_t room = SIZE_MAX;
bool pipes = false;
std::vector<Write> writeLog;
// Files by handle (from 100 up) and by name.
std::map<std::string, std::string> files;
std::map<platform::Handle, std::string> handles;
platform::Handle nextHandle = 100;

std::vector<std::thread> helpers;

}  // namespace

void setTree(const std::map<std::string, std::vector<Entry>>& given)
{
    std::lock_guard<std::mutex> held(lock);
    tree.clear();
    for (const auto& [path, entries] : given) {
        std::vector<Placed>& placed = tree[path];
        // Positions start at 3, since positionOf gives 1 and 2 to "." and "..": three entries get
        // 3, 4 and 5.
        for (const Entry& entry : entries) placed.push_back({entry, std::int64_t(placed.size()) + 3});
    }
    firstPosition = 0;
    walkThread = std::this_thread::get_id();
}

void addEntries(const std::string& path, const std::vector<Entry>& entries)
{
    std::lock_guard<std::mutex> held(lock);
    std::vector<Placed>& placed = tree[path];
    // Each entry goes in front with the next lower position, so the list stays in ascending order,
    // which seekDirectory relies on. Adding a and then b to a fresh tree gives b at -2, a at -1,
    // then the older entries from 3 up.
    for (const Entry& entry : entries) placed.insert(placed.begin(), {entry, --firstPosition});
}

void removeEntries(const std::string& path, const std::vector<std::string>& names)
{
    std::lock_guard<std::mutex> held(lock);
    std::vector<Placed>& placed = tree[path];
    for (const std::string& name : names)
        placed.erase(std::remove_if(placed.begin(), placed.end(), [&](const Placed& at) { return at.entry.name == name; }),
                     placed.end());
}

void setDirectoryPositions(bool available) { positionsAvailable = available; }
void setPositionBase(std::uint64_t base) { positionBase = base; }

// Builds the tree from full paths, making every missing parent on the way. For "A\B" the first
// round makes "A" as an entry of the root "", and the second makes "A\B" with the name "B" as an
// entry of "A".
void setDirectories(const std::vector<std::string>& paths)
{
    std::map<std::string, std::vector<Entry>> made {{"", {}}};
    for (const std::string& path : paths) {
        for (std::size_t at = 0; at != std::string::npos;) {
            std::size_t separator = path.find('\\', at);
            std::string prefix = path.substr(0, separator);
            std::string parent = at == 0 ? "" : path.substr(0, at - 1);
            std::string name = path.substr(at, separator == std::string::npos ? std::string::npos : separator - at);
            // A prefix shared by several paths is entered in its parent only once; without this
            // test the parent would list the same directory twice.
            if (made.count(prefix) == 0) {
                made[prefix] = {};
                made[parent].push_back({name, platform::attribute::directory});
            }
            at = separator == std::string::npos ? separator : separator + 1;
        }
    }
    // Called without the lock held, because setTree takes it.
    setTree(made);
}

std::vector<Opened> opened()
{
    std::lock_guard<std::mutex> held(lock);
    return openLog;
}

std::size_t openedByHelpers()
{
    std::lock_guard<std::mutex> held(lock);
    return std::size_t(std::count_if(openLog.begin(), openLog.end(), [](const Opened& open) { return open.byHelper; }));
}

void setProcessors(unsigned count) { processorCount = count; }
void serveDirectoriesOneAtATime(std::uint64_t microsecondsEach) { serverMicroseconds = microsecondsEach; }
void setDescriptorsLeft(std::size_t count) { descriptorsLeftNow = count; }
void refuseHelpersDescriptors(bool refused) { helpersRefused = refused; }
void refuseWalksReaders(std::size_t count) { readersToRefuse = count; }
std::size_t walksReadersRefused() { return readersRefused; }
// Makes the next helper that opens this path wait in its first readEntry. Only a refused open of
// the walk releases it, so shortOfDescriptorsWhileHelpersRead(true) has to be in force too, or the
// helper waits for ever.
void holdHelperIn(const std::string& path)
{
    std::lock_guard<std::mutex> held(lock);
    heldIn = path;
    holdReleased = false;
}

bool helperHeld()
{
    std::lock_guard<std::mutex> held(lock);
    return helperWaitsInHold;
}

void shortOfDescriptorsWhileHelpersRead(bool refused)
{
    std::lock_guard<std::mutex> held(lock);
    walkShortWhileHelpersRead = refused;
}

std::size_t walksOpensRefused()
{
    std::lock_guard<std::mutex> held(lock);
    return walkOpensRefused;
}

void busyInEachOpen(std::uint64_t microseconds) { busyMicroseconds = microseconds; }
void setHelperFootprint(std::size_t bytes) { footprint = bytes; }
void readsWaitInParallel(std::uint64_t microseconds) { waitMicroseconds = microseconds; }
void limitEachWrite(std::size_t most) { writeLimit = most; }
void writeToPipes(bool given) { pipes = given; }
void diskRoom(std::size_t bytes) { room = bytes; }

std::vector<Write> writes()
{
    std::lock_guard<std::mutex> held(lock);
    return writeLog;
}

std::string fileContents(const std::string& name)
{
    std::lock_guard<std::mutex> held(lock);
    return files[name];
}

// Also makes the calling thread the walk. Helpers should be joined before, as the switches they
// read without the lock change here.
void reset()
{
    std::lock_guard<std::mutex> held(lock);
    tree = {{"", {}}};
    firstPosition = 0;
    positionsAvailable = true;
    positionBase = 1ull << 63;
    openLog.clear();
    walkThread = std::this_thread::get_id();
    processorCount = 1;
    descriptorsLeftNow = 1 << 16;
    helpersRefused = false;
    readersToRefuse = readersRefused = 0;
    heldIn.clear();
    helperWaitsInHold = holdReleased = walkShortWhileHelpersRead = false;
    directoriesOpenByHelpers = walkOpensRefused = 0;
    serverMicroseconds = 0;
    serverClock = 0;
    busyMicroseconds = 0;
    footprint = 64 * 1024;
    waitMicroseconds = 0;
    writeLimit = 0;
    room = SIZE_MAX;
    pipes = false;
    writeLog.clear();
}

}  // namespace fakeHost

namespace platform {

Handle standardInputHandle = 0;
Handle standardOutputHandle = 1;

using namespace fakeHost;

// Files.

ErrorNumber host::create(const char* name, OpenedFile& opened)
{
    std::lock_guard<std::mutex> held(lock);
    files[name].clear();
    handles[nextHandle] = name;
    // The braces are evaluated from left to right, so the first file gets handle 100 and the
    // number 101 after it. The number differs for each create, even of the same name.
    opened = {nextHandle++, Kind::file, {1, std::uint64_t(nextHandle)}};
    return 0;
}

ErrorNumber host::open(const char* name, OpenedFile&)
{
    (void)name;
    // No file can be opened by name, not even one that create made; tests see written text through
    // fileContents.
    return error::fileNotFound;
}

void host::close(Handle handle)
{
    std::lock_guard<std::mutex> held(lock);
    // Only the handle goes; the text stays under the file's name, so fileContents still finds it
    // after the close.
    handles.erase(handle);
}

bool host::isDevice(Handle) { return false; }
void host::moveToEnd(Handle) {}
bool host::isPipe(Handle) { return pipes; }

ErrorNumber host::readSome(Handle, void*, std::size_t, std::size_t& got)
{
    got = 0;
    return 0;
}

ErrorNumber host::readWaiting(Handle, void*, std::size_t, std::size_t& got, bool& ended)
{
    got = 0;
    // Nothing has come, yet the input has not ended, unlike a plain end of data.
    ended = false;
    return 0;
}

host::Written host::writeSome(Handle handle, const void* text, std::size_t length)
{
    std::lock_guard<std::mutex> held(lock);
    // The smaller of the limit and the room left wins: with a limit of 10 and room for 4, a write
    // of 25 takes 4, and the next one takes nothing.
    std::size_t taken = writeLimit == 0 ? length : std::min(length, writeLimit);
    taken = std::min(taken, room);
    // Logged before the outcome is known, so writes that find the disk full or the handle unknown
    // appear as well.
    writeLog.push_back({length, taken, std::this_thread::get_id() != walkThread});
    if (taken == 0) return {0, true, 0};
    if (room != SIZE_MAX) room -= taken;
    auto found = handles.find(handle);
    if (found == handles.end()) return {0, false, error::invalidHandle};
    files[found->second].append(static_cast<const char*>(text), taken);
    return {taken, false, 0};
}

void host::writeScreenAtOnce(const char*, std::size_t) {}
Handle host::standardErrorHandle() { return 2; }

// Directories.

constexpr std::int64_t dotDotPosition = INT64_MIN + 2;

// As the host gives it: in the same order, "." and ".." at 1 and 2, the directory's start, and the
// entries from the base on.
std::uint64_t positionOf(const fakeHost::Placed& placed)
{
    // Flipping the top bit turns the two lowest positions into 1 and 2 whatever the base is. Other
    // entries move with the base: with a base of 1000, position 3 becomes 1003 and -1 becomes 999.
    // The base must leave room below it for the added entries, or the order breaks.
    if (placed.position <= dotDotPosition) return std::uint64_t(placed.position) ^ (1ull << 63);
    return std::uint64_t(placed.position) + fakeHost::positionBase;
}

struct host::DirectoryReader {
    std::vector<fakeHost::Placed> entries;
    std::size_t next = 0;
    bool openByHelper = false;
    bool held = false;  // waits in its first entry until the hold is released
};

host::DirectoryReader* host::newDirectoryReader()
{
    // The thread is tested first, so helpers never touch these counters, which have no lock.
    if (std::this_thread::get_id() == walkThread && readersToRefuse > 0) {
        --readersToRefuse;
        ++readersRefused;
        return nullptr;
    }
    return new (std::nothrow) DirectoryReader;
}
void host::freeDirectoryReader(DirectoryReader* reader) { delete reader; }

ErrorNumber host::openDirectory(DirectoryReader& reader, const char* path, bool)
{
    // All the delays come before the lock is taken, so that opens on several threads can wait side
    // by side.
    if (serverMicroseconds != 0) {
        // One open at a time, in the order they came: the server's clock goes on by the open's
        // time, and the machine's long enough that the walk comes to wait for what helpers read.
        std::unique_lock<std::mutex> queued(serverLock);
        std::uint64_t ticket = serverTickets++;
        serverTurn.wait(queued, [ticket] { return serverServing == ticket; });
        // Unlocked during the sleep so that later opens can draw their tickets; they still cannot
        // pass, as serverServing has not moved on.
        queued.unlock();
        serverClock += serverMicroseconds;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        queued.lock();
        ++serverServing;
        // Each waiter looks for its own ticket, so all are woken; waking just one could pick a
        // thread whose turn has not come.
        serverTurn.notify_all();
    }
    if (waitMicroseconds != 0) {
        // A host's sleep may be shorter than asked (none, for less than a millisecond on
        // Windows) or longer: the open waits at least that long, and all of it counts as waited.
        auto began = std::chrono::steady_clock::now(), until = began + std::chrono::microseconds(waitMicroseconds);
        while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(until - std::chrono::steady_clock::now());
        waitedMicroseconds += std::uint64_t(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began).count());
    }
    if (busyMicroseconds != 0) {
        auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(busyMicroseconds);
        // Spins rather than sleeps, so that the time counts as processor time in
        // threadMicroseconds.
        while (std::chrono::steady_clock::now() < until) {}
    }
    std::lock_guard<std::mutex> held(lock);
    bool byHelper = std::this_thread::get_id() != walkThread;
    if (byHelper && helpersRefused) return error::tooManyOpenFiles;
    // The walk is refused only while a helper has a directory open. The refusal also releases a
    // held helper, which can then read on and close its directory; once the count is back at 0 the
    // walk's open goes through.
    if (!byHelper && walkShortWhileHelpersRead && directoriesOpenByHelpers > 0) {
        ++walkOpensRefused;
        holdReleased = true;
        holdChanged.notify_all();
        return error::tooManyOpenFiles;
    }
    // Opens refused for want of descriptors are not logged; an open of a path that does not exist
    // is.
    openLog.push_back({path, byHelper});
    auto found = tree.find(path);
    if (found == tree.end()) return error::pathNotFound;
    reader.openByHelper = byHelper;
    reader.held = byHelper && !holdReleased && !heldIn.empty() && heldIn == path;
    if (byHelper) ++directoriesOpenByHelpers;
    // "." and ".." come first, before any entry made later.
    reader.entries = {{{".", attribute::directory}, dotDotPosition - 1}, {{"..", attribute::directory}, dotDotPosition}};
    // A copy, so entries added or removed later do not show in a reader that is already open.
    reader.entries.insert(reader.entries.end(), found->second.begin(), found->second.end());
    reader.next = 0;
    return 0;
}

ErrorNumber host::readEntry(DirectoryReader& reader, DirectoryEntry& entry)
{
    if (reader.held) {
        std::unique_lock<std::mutex> held(lock);
        helperWaitsInHold = true;
        // The wait gives up the lock, so the walk can go on to the refused open that ends the
        // hold, and helperHeld can be asked meanwhile.
        holdChanged.wait(held, [] { return holdReleased; });
        helperWaitsInHold = false;
        reader.held = false;
    }
    if (reader.next == reader.entries.size()) return error::noMoreFiles;
    const fakeHost::Placed& given = reader.entries[reader.next++];
    // The name's pointer leads into the reader's own copy of the entries, which closeDirectory
    // clears.
    entry = {given.entry.name.c_str(), given.entry.name.size(), given.entry.attributes,
             positionsAvailable ? positionOf(given) : 0};
    return 0;
}

host::DriveKeeps host::driveKeeps() { return {positionsAvailable, false}; }

bool host::holdsNoDirectory(const char*) { return false; }
bool host::holdsNoDirectory(const DirectoryReader&) { return false; }

// On past every entry placed up to the position, as a seek to a file system's cookie goes.
ErrorNumber host::seekDirectory(DirectoryReader& reader, std::uint64_t position)
{
    // Only ever moves forward, and the entry at the position itself is skipped too. Seeking to 2
    // in a newly opened reader passes "." and ".." and stops at the first entry proper, even one
    // added since the position was noted.
    while (reader.next < reader.entries.size() &&
           positionOf(reader.entries[reader.next]) <= position)
        ++reader.next;
    return 0;
}

void host::closeDirectory(DirectoryReader& reader)
{
    std::lock_guard<std::mutex> held(lock);
    reader.entries.clear();
    // Balances the count made by a helper's successful open; the flag is cleared so that a second
    // close does not count again.
    if (reader.openByHelper) --directoriesOpenByHelpers;
    reader.openByHelper = false;
}

ErrorNumber currentDrive(std::uint8_t& drive)
{
    drive = 2;
    return 0;
}

// The process.

ErrorNumber host::startProcess(int, char**, const char*& tail)
{
    tail = "";
    return 0;
}
void host::takeOverNotifications() {}
void host::giveBackNotifications() {}
// Ends without running static destructors, so helper threads not yet joined do not bring on
// std::terminate.
void host::endAtOnce(std::uint8_t status) { std::_Exit(status); }
void host::catchBreaks() {}
void host::releaseBreaks() {}
void host::endWaitForBreak() {}

bool host::startHelper(HelperThread& helper)
{
    // The handle is the helper's index in the list. The list has no lock, so helpers must be
    // started and joined from one thread.
    helper.handle = helpers.size();
    helpers.emplace_back(helper.run, helper.argument);
    return true;
}

void host::joinHelper(HelperThread& helper)
{
    helpers[helper.handle].join();
    // Joined threads keep their places until none is left to join, because erasing one earlier
    // would shift the indexes the other helpers hold.
    if (std::all_of(helpers.begin(), helpers.end(), [](const std::thread& thread) { return !thread.joinable(); }))
        helpers.clear();
}

void host::prepareHelperMemory() {}
void* host::reservePages(std::size_t bytes) { return std::malloc(bytes); }
void host::releasePages(void* pages, std::size_t) { std::free(pages); }
// The block may move, so the caller has to use the returned pointer; null means it could not grow
// and the old block still stands.
void* host::growPages(void* pages, std::size_t, std::size_t newBytes) { return std::realloc(pages, newBytes); }
unsigned host::processors() { return processorCount; }
std::size_t host::descriptorsLeft() { return descriptorsLeftNow; }
// As much processor time as time passed, unless a server reads the directories: the fake disk
// never waits, and a server's reading takes none of the reader's processor.
std::uint64_t host::wallMicroseconds()
{
    if (serverMicroseconds != 0) return serverClock;
    return std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}
std::size_t host::helperFootprint() { return footprint; }
void host::pauseBriefly() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

std::uint64_t host::threadMicroseconds()
{
    if (serverMicroseconds != 0) return 0;
    // Time waited in opens is taken off while time spent spinning stays in. The start is
    // arbitrary, so only the difference between two calls on the same thread means anything.
    return host::wallMicroseconds() - waitedMicroseconds;
}

const char* stackLowerLimit() { return nullptr; }
std::uint32_t codeOffset(const void*) { return 0; }

// The screen: none.
bool openTerminal() { return false; }
ScreenSize terminalSize() { return {80, 25}; }
std::uint16_t terminalCursorColumn() { return 0; }
void screenPutCells(const char*, std::size_t, int) {}
void screenCarriageReturn() {}
void screenLineFeed() {}
void screenBackspace() {}
void screenBell() {}
void screenClear() {}
void screenFlush() {}
int characterCells(std::uint32_t) { return 1; }
void discardTypeAhead() {}

}  // namespace platform
