// The read-ahead on the fake host, which logs every directory opened and by which thread: the
// helpers read in the walk's order, a full window stops them, and a helper short of descriptors
// leaves the directory to the walk, which lists the same either way. Each test starts the
// read-ahead afresh and stops it at its end. Memory given back ends the read-ahead for the rest of
// the process, as it does for the rest of a run: ctest runs each test in a process of its own.
#include "runtime/platform/directory_walk.h"
#include "runtime/platform/read_ahead.h"
#include "runtime/platform/read_ahead/helpers.h"
#include "runtime/platform/system.h"
#include "tests/fake_host/fake_host.h"

#include <chrono>
#include <functional>
#include <map>
#include <ostream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace readAhead = platform::readAhead;

// Waits for a state of the helpers, which run on their own.
bool waitFor(const std::function<bool()>& state)
{
    for (int tries = 0; tries < 20000; ++tries) {
        if (state()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Idle with nothing to take: a helper woken for new work counts as idle until it has the lock.
bool helpersAllIdle()
{
    readAhead::Statistics now = readAhead::statistics();
    return now.helpers > 0 && now.helpersIdle == now.helpers && !now.workWaits;
}

// A walk's search of the directory at path ("\a\b\"): its subdirectories, in order.
std::vector<std::string> search(const std::string& path)
{
    platform::SearchRecord record {};
    platform::setTransferRecord(record);
    std::vector<std::string> children;
    for (platform::ErrorNumber error = platform::findFirst((path + "*.*").c_str(), walk::attributeMask); error == 0;
         error = platform::findNext()) {
        std::string name = record.name;
        if (walk::entersEntry(record.attribute, name.c_str(), name.size(), path.size())) children.push_back(name);
    }
    return children;
}

// The rest of a depth-first walk, as dirtree makes it, from a directory whose children are known.
void walkBelow(const std::string& path, const std::vector<std::string>& children, std::vector<std::string>& lines)
{
    for (const std::string& child : children) {
        std::string below = path + child + "\\";
        lines.push_back(below);
        walkBelow(below, search(below), lines);
    }
}

std::vector<std::string> walkFromRoot()
{
    std::vector<std::string> lines {"\\"};
    walkBelow("\\", search("\\"), lines);
    return lines;
}

std::vector<std::string> pathsOpened(bool byHelpers)
{
    std::vector<std::string> paths;
    for (const fakeHost::Opened& open : fakeHost::opened())
        if (open.byHelper == byHelpers) paths.push_back(open.path);
    return paths;
}

class ReadAhead : public ::testing::Test {
protected:
    void SetUp() override
    {
        fakeHost::reset();
        platform::allowHelperThreads(true);
    }
    void TearDown() override
    {
        readAhead::stop();
        platform::allowHelperThreads(false);
    }
};

TEST_F(ReadAhead, TheHelpersReadInTheWalksOrder)
{
    // Descriptors for one helper beside the walk's eight: its reads are in the order it takes them.
    fakeHost::setProcessors(2);
    fakeHost::setDescriptorsLeft(8 + 2);
    fakeHost::setDirectories({"a\\a1", "a\\a2", "b\\b1", "c\\c1", "c\\c2"});
    std::vector<std::string> top = search("\\");
    ASSERT_EQ(top, (std::vector<std::string> {"a", "b", "c"}));
    ASSERT_TRUE(waitFor([] { return fakeHost::openedByHelpers() == 8 && helpersAllIdle(); }));
    // Each time the one the walk comes to first before the others: the first reading is taken
    // alone, until one was timed, so a's children are known before b is taken.
    EXPECT_EQ(pathsOpened(true), (std::vector<std::string> {"a", "a\\a1", "a\\a2", "b", "c", "b\\b1", "c\\c1", "c\\c2"}));

    std::vector<std::string> lines {"\\"};
    walkBelow("\\", top, lines);
    EXPECT_EQ(lines, (std::vector<std::string> {"\\", "\\a\\", "\\a\\a1\\", "\\a\\a2\\", "\\b\\", "\\b\\b1\\", "\\c\\",
                                                "\\c\\c1\\", "\\c\\c2\\"}));
    EXPECT_EQ(pathsOpened(false), (std::vector<std::string> {""})) << "the walk read only the root itself";
}

// Out of descriptors while a helper holds one, the walk waits until no helper reads and tries
// again: it lists the directory, rather than ending its search with 4.
TEST_F(ReadAhead, AWalkShortOfDescriptorsWaitsForTheHelpersAndTriesAgain)
{
    fakeHost::setProcessors(2);
    fakeHost::setDescriptorsLeft(8 + 2);  // one helper
    fakeHost::setDirectories({"a\\a1", "b"});
    fakeHost::holdHelperIn("a");
    ASSERT_EQ(search("\\"), (std::vector<std::string> {"a", "b"}));
    ASSERT_TRUE(waitFor(fakeHost::helperHeld));
    fakeHost::shortOfDescriptorsWhileHelpersRead(true);
    // A walk from the root again: its read of the root is refused while the helper holds a, and
    // the refusal lets the helper go on.
    EXPECT_EQ(search("\\"), (std::vector<std::string> {"a", "b"}));
    EXPECT_EQ(fakeHost::walksOpensRefused(), 1u);
}

TEST_F(ReadAhead, AFullWindowStopsTheHelpersUntilTheWalkGoesOn)
{
    std::vector<std::string> wide;
    for (int index = 1; index <= 6000; ++index) wide.push_back("d" + std::to_string(index));
    fakeHost::setProcessors(4);
    fakeHost::setDirectories(wide);
    std::vector<std::string> top = search("\\");
    ASSERT_EQ(top.size(), wide.size());
    ASSERT_TRUE(waitFor(helpersAllIdle));
    std::size_t readFirst = fakeHost::openedByHelpers();
    // The window holds 4096 listings that the walk has not reached.
    EXPECT_EQ(readFirst, 4096u);
    EXPECT_EQ(readAhead::statistics().listingsAhead, 4096u);

    // The walk reaches a thousand: there is room again, and the helpers go on.
    std::vector<std::string> lines;
    walkBelow("\\", std::vector<std::string>(top.begin(), top.begin() + 1000), lines);
    ASSERT_TRUE(waitFor([&] { return fakeHost::openedByHelpers() > readFirst && helpersAllIdle(); }));
    EXPECT_LE(fakeHost::openedByHelpers(), 5096u) << "the window is full again at the most";
    walkBelow("\\", std::vector<std::string>(top.begin() + 1000, top.end()), lines);
    EXPECT_EQ(lines.size(), wide.size());
    EXPECT_EQ(fakeHost::opened().size(), wide.size() + 1) << "every directory was read once";
    EXPECT_EQ(readAhead::statistics().listingsAhead, 0u);
}

// Reads that wait, all served one at a time, as by Wine's server: more helpers read no faster,
// so no more start than the step that showed it (eight more than the first eight).
TEST_F(ReadAhead, WhereMoreHelpersReadNoFasterNoMoreStart)
{
    std::vector<std::string> wide;
    for (int index = 1; index <= 1000; ++index) wide.push_back("d" + std::to_string(index));
    fakeHost::setProcessors(16);
    fakeHost::setDirectories(wide);
    fakeHost::serveDirectoriesOneAtATime(1000);
    std::vector<std::string> lines;
    walkBelow("\\", search("\\"), lines);
    EXPECT_EQ(lines.size(), wide.size());
    // Whether the walk came to wait for the helpers at all depends on the threads' pace (and on
    // a host whose shortest sleep is a millisecond), and so does whether the step's helpers were
    // judged to leave (reads in flight at either end of its measure count for more on a busy
    // machine); the bound holds either way, and once any that left are gone, those at work are
    // all the idle ones.
    EXPECT_GE(readAhead::statistics().helpers, 8u);
    EXPECT_LE(readAhead::statistics().helpers, 16u);
    EXPECT_TRUE(waitFor(helpersAllIdle));
}

// Reads that wait for a disk serving many at once: each step of helpers reads more, and the
// growth goes on to the most helpers there may be, fewer where each helper costs the process
// much memory (as a thread under Wine does): what the growth keeps fits the memory set aside
// for helpers. How far the growth goes depends on the threads' pace; the limit does not.
TEST_F(ReadAhead, TheHelpersTheGrowthKeepsFitTheirMemory)
{
    std::vector<std::string> wide;
    for (int index = 1; index <= 1000; ++index) wide.push_back("d" + std::to_string(index));
    struct Case {
        std::size_t footprint;
        std::size_t most;
    } cases[] = {{64 * 1024, 96}, {1024 * 1024, 12}, {4 * 1024 * 1024, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.footprint) + " bytes a helper");
        readAhead::stop();
        fakeHost::reset();
        fakeHost::setProcessors(4);
        fakeHost::setDirectories(wide);
        fakeHost::readsWaitInParallel(300);
        fakeHost::setHelperFootprint(c.footprint);
        std::vector<std::string> lines;
        walkBelow("\\", search("\\"), lines);
        EXPECT_EQ(lines.size(), wide.size());
        EXPECT_EQ(readAhead::statistics().helperLimit, c.most);
        EXPECT_LE(readAhead::statistics().helpers, c.most);
    }
}

// The steps of the growth, judged by how many more directories a second they read: on, where a
// doubling reads at least 1.6 times as many; no further, where it reads less; and the step's own
// helpers leave again, where they read less than an eighth more.
TEST(ReadAheadGrowth, AStepIsJudgedByWhatItsHelpersReadMore)
{
    using platform::readAhead::StepVerdict;
    struct Case {
        std::uint64_t rate, lastRate;
        std::size_t helpers, before;
        StepVerdict verdict;
    } cases[] = {
        {1000, 0, 8, 0, StepVerdict::grow},        // the first step: nothing to judge it by
        {2000, 1000, 16, 8, StepVerdict::grow},    // twice as many
        {1600, 1000, 16, 8, StepVerdict::grow},    // just enough
        {1590, 1000, 16, 8, StepVerdict::stop},
        {1130, 1000, 16, 8, StepVerdict::stop},    // more, but too little
        {1120, 1000, 16, 8, StepVerdict::leave},   // hardly more
        {900, 1000, 16, 8, StepVerdict::leave},    // less
        {1400, 1000, 96, 64, StepVerdict::stop},   // the limit, with a gain
        {1100, 1000, 96, 64, StepVerdict::leave},  // the limit, without
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.helpers) + " helpers at " + std::to_string(c.rate) + " against " +
                     std::to_string(c.before) + " at " + std::to_string(c.lastRate));
        EXPECT_EQ(platform::readAhead::judgeStep(c.rate, c.lastRate, c.helpers, c.before, 96), c.verdict);
    }
}

// Reads that keep the processor busy: the walk that waits for them gets a helper for each
// processor to spare beyond the first eight helpers, leaving three processors to the walk, its
// writer and the rest of the system, and never more than sixteen.
TEST_F(ReadAhead, WhileReadsKeepTheProcessorBusyTheProcessorsToSpareGetAHelperEach)
{
    std::vector<std::string> wide;
    for (int index = 1; index <= 1000; ++index) wide.push_back("d" + std::to_string(index));
    struct Case {
        unsigned processors;
        std::size_t helpers;
    } cases[] = {{2, 2}, {8, 8}, {11, 8}, {15, 12}, {40, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.processors) + " processors");
        readAhead::stop();
        fakeHost::reset();
        fakeHost::setProcessors(c.processors);
        fakeHost::setDirectories(wide);
        // Longer than the walk spins before it sleeps, however the machine's load spreads the
        // helpers' turns: the walk comes to wait while every helper reads.
        fakeHost::busyInEachOpen(200);
        std::vector<std::string> lines;
        walkBelow("\\", search("\\"), lines);
        EXPECT_EQ(lines.size(), wide.size());
        EXPECT_EQ(readAhead::statistics().helpers, c.helpers);
    }
}

TEST_F(ReadAhead, AHelperShortOfDescriptorsLeavesTheDirectoryToTheWalk)
{
    std::vector<std::string> tree {"a\\a1\\a11", "a\\a2", "b", "c\\c1"};
    std::vector<std::string> expected {"\\", "\\a\\", "\\a\\a1\\", "\\a\\a1\\a11\\", "\\a\\a2\\", "\\b\\", "\\c\\", "\\c\\c1\\"};
    fakeHost::setProcessors(4);
    fakeHost::setDirectories(tree);
    fakeHost::refuseHelpersDescriptors(true);
    EXPECT_EQ(walkFromRoot(), expected);
    EXPECT_EQ(pathsOpened(true).size(), 0u);
    EXPECT_EQ(pathsOpened(false).size(), expected.size()) << "the walk read each directory itself";
}

TEST_F(ReadAhead, WithFewDescriptorsLeftNoHelperStarts)
{
    fakeHost::setProcessors(4);
    fakeHost::setDirectories({"a\\b", "c"});
    fakeHost::setDescriptorsLeft(9);
    EXPECT_EQ(walkFromRoot(), (std::vector<std::string> {"\\", "\\a\\", "\\a\\b\\", "\\c\\"}));
    EXPECT_EQ(readAhead::statistics().helpers, 0u);
    EXPECT_EQ(pathsOpened(true).size(), 0u);
}

TEST_F(ReadAhead, MemoryGivenBackStopsTheHelpersForTheRestOfTheRun)
{
    fakeHost::setProcessors(4);
    std::vector<std::string> tree;
    for (int index = 1; index <= 300; ++index) tree.push_back("d" + std::to_string(index) + "\\e");
    fakeHost::setDirectories(tree);
    std::vector<std::string> top = search("\\");
    ASSERT_TRUE(waitFor(helpersAllIdle));
    EXPECT_TRUE(platform::releasePlatformMemory());
    EXPECT_EQ(readAhead::statistics().helpers, 0u);
    EXPECT_EQ(readAhead::statistics().listingsAhead, 0u);
    EXPECT_FALSE(platform::releasePlatformMemory()) << "nothing is held any more";
    std::size_t openedBefore = fakeHost::opened().size();
    std::vector<std::string> lines;
    walkBelow("\\", top, lines);
    EXPECT_EQ(lines.size(), 600u);
    EXPECT_EQ(fakeHost::opened().size(), openedBefore + 600) << "the walk reads every directory itself";
}

// A search that is not the walk's reads its directory with a reader of its own; when there is no
// room for one, the read-ahead gives back what it holds, and the search goes on as the walk alone
// would, not with 8.
TEST_F(ReadAhead, ASearchWithNoRoomForItsReaderHasTheReadAheadGiveItsMemoryBack)
{
    fakeHost::setProcessors(4);
    std::vector<std::string> tree;
    for (int index = 1; index <= 300; ++index) tree.push_back("d" + std::to_string(index) + "\\e");
    fakeHost::setDirectories(tree);
    search("\\");
    ASSERT_TRUE(waitFor(helpersAllIdle));
    fakeHost::refuseWalksReaders(1);
    platform::SearchRecord record {};
    platform::setTransferRecord(record);
    EXPECT_EQ(platform::findFirst("\\d1\\*.*", walk::attributeMask | platform::attribute::hidden), 0);
    EXPECT_EQ(fakeHost::walksReadersRefused(), 1u) << "the search needed a reader of its own";
    EXPECT_EQ(readAhead::statistics().helpers, 0u) << "the read-ahead gave its memory back";
}


// Memory given back in the middle of a search of a listing: the search reads on in its directory
// itself, which someone else changed since it was read. What it had given is never given again,
// and what it had still to give is all given, whether the host reads on from the system's
// position (Linux) or keeps what is left to give (Windows). One case a process, as memory given
// back ends the read-ahead for the rest of it.
struct ChangeBeforeGivingBack {
    const char* what;
    bool positions;
    int made;     // new entries, placed before all that were read
    int removed;  // of those given already, from the first
    // The entries' positions count from here: the first of the 300 is at base + 3, those made
    // at base - 1 down.
    std::uint64_t positionBase = 1ull << 63;
};

void PrintTo(const ChangeBeforeGivingBack& change, std::ostream* out) { *out << change.what; }

class ReadAheadGivenBack : public ReadAhead, public ::testing::WithParamInterface<ChangeBeforeGivingBack> {};

TEST_P(ReadAheadGivenBack, ASearchGoesOnWhereItWasInAChangedDirectory)
{
    const ChangeBeforeGivingBack& c = GetParam();
    fakeHost::setProcessors(4);
    fakeHost::setDirectoryPositions(c.positions);
    fakeHost::setPositionBase(c.positionBase);
    std::vector<std::string> tree;
    for (int index = 1; index <= 300; ++index) tree.push_back("big\\f" + std::to_string(index));
    fakeHost::setDirectories(tree);
    ASSERT_EQ(search("\\"), std::vector<std::string> {"big"});
    ASSERT_TRUE(waitFor(helpersAllIdle));
    ASSERT_GT(readAhead::statistics().listingsAhead, 0u) << "big was read ahead";

    platform::SearchRecord record {};
    platform::setTransferRecord(record);
    std::vector<std::string> given;
    platform::ErrorNumber error = platform::findFirst("\\big\\*.*", walk::attributeMask);
    for (; error == 0 && given.size() < 150; error = platform::findNext()) given.push_back(record.name);
    ASSERT_EQ(error, 0);
    std::vector<fakeHost::Entry> made;
    for (int index = 1; index <= c.made; ++index) made.push_back({"n" + std::to_string(index), platform::attribute::directory});
    fakeHost::addEntries("big", made);
    std::vector<std::string> removed;
    for (int index = 1; index <= c.removed; ++index) removed.push_back("f" + std::to_string(index));
    fakeHost::removeEntries("big", removed);
    std::size_t openedBefore = fakeHost::opened().size();
    ASSERT_TRUE(platform::releasePlatformMemory());
    EXPECT_EQ(fakeHost::opened().size(), openedBefore + (c.positions ? 1 : 0)) << "read on in the directory itself";
    for (; error == 0; error = platform::findNext()) given.push_back(record.name);
    EXPECT_EQ(error, platform::error::noMoreFiles);

    std::map<std::string, int> times;
    for (const std::string& name : given) ++times[name];
    for (int index = 1; index <= 300; ++index) EXPECT_EQ(times["f" + std::to_string(index)], 1) << "f" << index;
    for (const auto& [name, count] : times) EXPECT_LE(count, 1) << name;
}

INSTANTIATE_TEST_SUITE_P(Changes, ReadAheadGivenBack,
                         ::testing::Values(ChangeBeforeGivingBack {"madeWithPositions", true, 100, 0},
                                           ChangeBeforeGivingBack {"removedWithPositions", true, 0, 100},
                                           ChangeBeforeGivingBack {"bothWithPositions", true, 100, 100},
                                           // Positions of two bytes and of four in one listing,
                                           // the search given back past the last of two.
                                           ChangeBeforeGivingBack {"madeAcrossTwoAndFourBytePositions", true, 100, 0,
                                                                   0x10000 - 150},
                                           ChangeBeforeGivingBack {"bothAcrossFourAndEightBytePositions", true, 100,
                                                                   100, 0x100000000 - 150},
                                           ChangeBeforeGivingBack {"madeKeepingTheRest", false, 100, 0},
                                           ChangeBeforeGivingBack {"removedKeepingTheRest", false, 0, 100}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
