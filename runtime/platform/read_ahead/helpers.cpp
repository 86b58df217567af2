// A helper's loop: the batch it takes at a turn of the lock, the reading with the lock let go,
// the timing that tells whether reads wait for the disk, and the hand-over of what it read.
#include "runtime/platform/read_ahead/helpers.h"

#include "runtime/platform/host.h"
#include "runtime/platform/pool.h"
#include "runtime/platform/read_ahead/listing.h"
#include "runtime/platform/read_ahead/order.h"

#include <algorithm>

namespace platform::readAhead {

namespace {

// What a helper takes at once while reads are quick: fewer turns of the lock, each for a few
// neighbours in the walk; more of them where there is that much for every helper to take, so
// that in a narrow part of the tree no helper takes what the others would have read beside it.
// While reads wait for the disk, one at a time, so that none waits behind another's slow read.
constexpr std::size_t batchSize = 8;
constexpr std::size_t wideBatchSize = 32;

// The helpers started since the read-ahead last stopped, as the host runs them.
host::HelperThread helperThreads[mostHelpers] GUARDED_BY(theWalk);

void noteRead(std::uint64_t wall, std::uint64_t processor) REQUIRES(lock)
{
    shared.readWall += wall;
    shared.readProcessor += processor;
    // The last few hundred reads tell; a read that waits a tenth of a millisecond or more for
    // the disk makes more helpers worth their while.
    if (shared.readWall > 1000000) {
        shared.readWall /= 2;
        shared.readProcessor /= 2;
    }
    shared.readsWait = shared.readWall > 2 * shared.readProcessor + 100;
    shared.readsTimed = true;
}

// A listing whose reading ended is ready for the walk, or is left to it to read.
void finishReading(Listing& listing, Outcome outcome, Listing*& giveBack) REQUIRES(lock)
{
    if (listing.abandoned.load(std::memory_order_relaxed)) {  // set under the lock, which this holds
        listing.link = giveBack;
        giveBack = &listing;
        return;
    }
    if (outcome == Outcome::complete) {
        ++shared.listingsRead;
        std::size_t added = entriesBytes(listing);
        listing.bytes += added;
        window.bytes.fetch_add(added, std::memory_order_relaxed);
        updateHeap(listing);
    } else {
        clearListing(listing);
    }
    // Release: the walk reads the entries once it has acquired the state, without the lock.
    listing.state.store(outcome == Outcome::complete ? State::ready : State::dropped, std::memory_order_release);
    if (shared.walkWaitsFor == &listing) listingReady.notify_one();
}

// A step's helpers start all at once: one a wait, they would be long in coming, and the step
// measured meanwhile. Where not all of them start, the growth ends.
void startStep(HelperGrowth& growth) REQUIRES(lock, theWalk)
{
    while (shared.helperCount < growth.stepHelpers && startHelper()) {}
    if (shared.helperCount < growth.stepHelpers) growth.ended = true;
}

void helperMain(void*)
{
    host::DirectoryReader* reader = host::newDirectoryReader();
    Listing* work[wideBatchSize];
    Outcome outcomes[wideBatchSize];
    Holding held(lock);
    while (!shared.stopping && reader != nullptr) {
        if (shared.helpersToLeave > 0) {
            --shared.helpersToLeave;
            // It may have been woken for work: the next idle one takes it.
            wakeHelpers();
            break;
        }
        std::size_t count = 0, most = shared.readsWait || !shared.readsTimed ? 1 : batchSize;
        if (most == batchSize && shared.unclaimedChildren >= helpersAtWork() * wideBatchSize) most = wideBatchSize;
        while (count < most && windowHasRoom()) {
            Listing* next = claimNext();
            if (next == nullptr) break;
            work[count++] = next;
        }
        if (count == 0) {
            if (!windowHasRoom()) window.helpersWaitForRoom.store(true, std::memory_order_seq_cst);
            // Blocks a sleeping helper kept would be missing from the window of those that work.
            pool::giveCache();
            ++shared.helpersIdle;
            held.wait(workWaiting);
            --shared.helpersIdle;
            continue;
        }
        std::size_t claimedSize = work[count - 1]->blockSize;
        wakeHelpers();
        ++shared.helpersReading;
        held.unlock();
        std::uint64_t startWall = host::wallMicroseconds(), startProcessor = host::threadMicroseconds();
        for (std::size_t item = 0; item < count; ++item)
            // Relaxed: only spares a read; finishReading asks again under the lock.
            outcomes[item] = work[item]->abandoned.load(std::memory_order_relaxed) ? Outcome::shortOfMemory : readListing(*work[item], *reader);
        std::uint64_t wall = host::wallMicroseconds() - startWall, processor = host::threadMicroseconds() - startProcessor;
        // The next claims' blocks, most likely of the size of these, are made ready while no one
        // waits for the lock: taken under it, they would be fetched from another processor there.
        pool::ready(claimedSize, most);
        held.lock();
        --shared.helpersReading;
        if (shared.helpersReading == 0 && shared.walkWaitsForDescriptors) listingReady.notify_one();
        noteRead(wall, processor);
        // While reads wait for the disk there are many helpers, and the lock is seldom met.
        if (shared.readsWait) pool::giveCache();
        Listing* giveBack = nullptr;
        for (std::size_t item = 0; item < count; ++item) finishReading(*work[item], outcomes[item], giveBack);
        wakeHelpers();
        if (giveBack != nullptr) {
            held.unlock();
            freeAll(giveBack);
            held.lock();
        }
    }
    held.unlock();
    pool::giveCache();
    host::freeDirectoryReader(reader);
}

}  // namespace

bool startHelper()
{
    if (shared.helperCount >= shared.helperLimit || shared.stopping) return false;
    host::HelperThread& helper = helperThreads[shared.helperCount];
    helper = {};
    helper.run = helperMain;
    helper.name = "read-ahead";
    if (!host::startHelper(helper)) return false;
    ++shared.helperCount;
    return true;
}

StepVerdict judgeStep(std::uint64_t rate, std::uint64_t lastRate, std::size_t helpers, std::size_t before,
                      std::size_t limit)
{
    if (lastRate == 0) return helpers >= limit ? StepVerdict::stop : StepVerdict::grow;
    // Under Wine, eight listed 22,000 directories in 0.95 of the time sixteen took.
    if (rate * 8 < lastRate * 9) return StepVerdict::leave;
    // In tenths: rate / lastRate below 1 + 0.6 * (helpers / before - 1).
    bool gainedLittle = rate * before * 10 < lastRate * (4 * before + 6 * helpers);
    return gainedLittle || helpers >= limit ? StepVerdict::stop : StepVerdict::grow;
}

void addHelperIfItHelps()
{
    HelperGrowth& growth = shared.growth;
    if (growth.ended) return;
    if (shared.helperCount < growth.stepHelpers) {
        startStep(growth);
        return;
    }
    std::uint64_t now = host::wallMicroseconds();
    if (!growth.measuring) {
        growth.measuring = true;
        growth.since = now;
        growth.readSince = shared.listingsRead;
        return;
    }
    // Four listings a helper: enough that the reads in flight at either end count little.
    std::uint64_t read = shared.listingsRead - growth.readSince;
    if (read < 4 * shared.helperCount || now == growth.since) return;
    std::uint64_t rate = read * 1000000 / (now - growth.since);
    growth.measuring = false;
    std::size_t helpers = shared.helperCount, before = growth.lastHelpers;
    StepVerdict verdict = judgeStep(rate, growth.lastRate, helpers, before, shared.helperLimit);
    if (verdict != StepVerdict::grow) {
        growth.ended = true;
        if (verdict == StepVerdict::leave) {
            shared.helpersRetired += helpers - before;
            shared.helpersToLeave += helpers - before;
            workWaiting.notify_all();
        }
        return;
    }
    growth.lastRate = rate;
    growth.lastHelpers = helpers;
    growth.stepHelpers = std::min(2 * shared.helperCount, shared.helperLimit);
    startStep(growth);
}

void addProcessorHelpers(std::size_t processors)
{
    // On fifteen processors twelve helpers listed the warm bench tree in 0.9 of the time eight
    // took, and fourteen took no less than twelve; on eight, eight were as quick as seven.
    constexpr std::size_t keptBusy = 3, most = 16;
    if (processors <= firstHelpers + keptBusy) return;
    std::size_t wanted = std::min({processors - keptBusy, most, shared.helperLimit});
    while (helpersAtWork() < wanted && startHelper()) {}
}

void joinHelpers()
{
    std::size_t started = 0;
    {
        Holding held(lock);
        started = shared.helperCount;
    }
    for (std::size_t index = 0; index < started; ++index) host::joinHelper(helperThreads[index]);
}

}  // namespace platform::readAhead
