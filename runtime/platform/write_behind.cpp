// The writer behind the program, and the program's side of it. One ring: the program copies
// each flush's text in after what is there and publishes its end; the writer passes on, in one
// write, everything published and not yet passed, so that what piled up while it wrote goes in
// the next write, and nothing waits for a later flush. A flush that does not fit before the
// ring's end starts the next lap, and the lap's data ends where the flush before it ended: every
// write thus ends at a flush. The program waits only when the ring has no room, and on the way
// out: a flush that adds nothing (after every directory with subdirectories, in a walk) answers
// with what the writer has met so far, so that the writer gathers many flushes into one write.
// What the threads share is atomics, so that a signal handler may read it at any moment; the
// lock is for sleeping only. Each use names its order: acquire and release where one side
// publishes what the other reads (the ring's text, the task, a failure); sequential consistency
// where each side stores its flag and then loads the other's, so that one of them sees the
// other (a relaxed or acquire load there could miss the store and both would sleep, or both go
// on).
#include "runtime/platform/write_behind.h"

#include "runtime/internal/compiler.h"
#include "runtime/internal/lock.h"
#include "runtime/internal/role_thread.h"
#include "runtime/internal/spin.h"
#include "runtime/platform/host.h"
#include "runtime/platform/read_ahead.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>

namespace platform::writeBehind {
namespace {

constexpr std::size_t ringSize = 2 * bufferSize;
// The writer sleeps until this much is published, or the program waits for it: one write for
// many flushes, and one wake for many, rather than a write and a wake for every flush.
constexpr std::uint64_t wakeAfter = 64 * 1024;
// Less than that waits no longer than this, so that a reader of the file sees a walk that stops
// in a slow directory where it stopped.
constexpr auto lagAtMost = std::chrono::milliseconds(1);
// A flush comes every few microseconds in a warm walk: where there are processors to spare, a
// thread waits that long for the other rather than sleep, and need not be woken.
constexpr auto spinWait = std::chrono::microseconds(50);

// The program's thread: the one that writes and flushes. Each of its procedures says so first,
// and a sanitized build checks it against the thread that allowed the writer.
struct CAPABILITY("role") ProgramRole {};
[[maybe_unused]] ProgramRole theProgram;
RoleThread programsThread;
inline void onTheProgramsThread() ASSERT_CAPABILITY(theProgram) { programsThread.check(); }

// What the writer is given when it starts; unchanged while it runs.
struct WriterTask {
    Handle handle = noHandle;
    Target target = Target::file;
    unsigned char* ring = nullptr;
    bool spins = false;
    bool pipe = false;  // written in pieces a pipe takes whole (writeInWholeLines)
};

// Between the program, the writer and a signal handler. Places are counted from the start of
// the writing, so that a lap is the place divided by the ring's size.
// In a line of its own, apart from what the walk writes at every search.
struct alignas(cacheLine) Handoff {
    std::atomic<std::uint64_t> published {0};  // the program's: the end of the flushed text
    std::atomic<std::uint64_t> passed {0};     // the writer's: the end of what it passed on
    // Where the text of a lap the program left before its end ends.
    std::atomic<std::uint64_t> lapDataEnd {0};
    std::atomic<bool> writing {false};  // the writer is in a write
    std::atomic<bool> ending {false};   // the process ends: the writer starts no write
    std::atomic<bool> stopping {false};
    std::atomic<ErrorNumber> failure {0};
    std::atomic<bool> full {false};  // the disk took less than it was given
    std::atomic<bool> writerSleeps {false};
    std::atomic<bool> writerSleepsEmpty {false};  // with nothing published: the next text wakes it
    std::atomic<bool> wanted {false};  // the program waits for the writer: it writes what there is
    std::atomic<bool> programWaits {false};
    // What passOnAtOnce writes to: set while a writer runs.
    std::atomic<const WriterTask*> running {nullptr};
    std::atomic<bool> regularFile {false};
};
Handoff handoff;

alignas(cacheLine) Lock lock;
alignas(cacheLine) std::condition_variable textPublished;  // the writer sleeps here
alignas(cacheLine) std::condition_variable textPassed;     // the program sleeps here

struct ProgramState {
    bool allowed = false;
    Handle handle = noHandle;  // the adopted one
    Target target = Target::file;
    bool flushedOnce = false;
    bool tried = false;  // a writer is started once, if at all
    bool told = false;   // a hand-over has answered with the writer's failure
    bool pipe = false;
    std::uint64_t roomWanted = 0;  // while it waits for the writer: what may stay unpassed
    WriterTask task;
    host::HelperThread thread;
};
ProgramState program GUARDED_BY(theProgram);

std::uint64_t lapStart(std::uint64_t place) { return place - place % ringSize; }

// Sequentially consistent: the writer's half of the hand-shake with publish and waitUntilPassed
// (it stores that it sleeps, then loads what is published and wanted).
std::uint64_t pending()
{
    return handoff.published.load(std::memory_order_seq_cst) - handoff.passed.load(std::memory_order_seq_cst);
}
bool textWaits()
{
    return pending() >= wakeAfter || (handoff.wanted.load(std::memory_order_seq_cst) && pending() != 0) ||
           handoff.stopping.load(std::memory_order_acquire);
}

// Passes on the published text from passed on, one write a lap, as far as it goes; false when
// a write failed or the disk took less. Only one thread at a time: the writer, or the end at
// once when the writer is in no write.
bool passOnPublished(const WriterTask& task, bool writes)
{
    for (;;) {
        // The text up to published is in the ring: the program stored it before it published.
        std::uint64_t from = handoff.passed.load(std::memory_order_relaxed), to = handoff.published.load(std::memory_order_acquire);
        if (from == to) return true;
        std::uint64_t lapEnd = lapStart(from) + ringSize, end = std::min(to, lapEnd);
        // The program has gone on to a later lap: this one's text ends where it left it (stored
        // before the later lap was published).
        std::uint64_t lapDataEnd = handoff.lapDataEnd.load(std::memory_order_relaxed);
        if (to > lapEnd && lapDataEnd > lapStart(from)) end = lapDataEnd;
        if (writes && !failed() && end > from) {
            bool allTaken = true;
            ErrorNumber failure = writeInWholeLines(task.handle, task.ring + from % ringSize, std::size_t(end - from),
                                                    task.target, task.pipe, allTaken);
            if (failure != 0) handoff.failure.store(failure, std::memory_order_release);
            if (!allTaken) handoff.full.store(true, std::memory_order_release);
        }
        // Sequentially consistent: the writer's half of the hand-shake with waitUntilPassed (it
        // stores what it passed, then loads whether the program waits); its release also frees
        // the ring's room it read.
        handoff.passed.store(to > lapEnd ? lapEnd : end, std::memory_order_seq_cst);
        if (failed()) writes = false;
        if (writes && to <= lapEnd) return true;
    }
}

void writerMain(void* argument)
{
    const WriterTask& task = *static_cast<const WriterTask*>(argument);
    for (;;) {
        if (!textWaits()) {
            Holding held(lock);
            // Sequentially consistent: stored before pending() loads what is published, against
            // publish's store of it and load of these (the hand-shake that wakes the writer).
            handoff.writerSleeps.store(true, std::memory_order_seq_cst);
            handoff.writerSleepsEmpty.store(pending() == 0, std::memory_order_seq_cst);
            while (pending() == 0 && !textWaits()) held.wait(textPublished);
            handoff.writerSleepsEmpty.store(false, std::memory_order_seq_cst);
            if (!textWaits()) held.waitFor(textPublished, lagAtMost);
            handoff.writerSleeps.store(false, std::memory_order_seq_cst);
        }
        if (handoff.stopping.load(std::memory_order_acquire) && handoff.passed.load(std::memory_order_relaxed) ==
                                                                 handoff.published.load(std::memory_order_acquire))
            return;
        // The end at once writes what is left itself, once no write of the writer's is going on.
        // Sequentially consistent: the writer stores that it writes, then loads whether the
        // process ends; the end at once stores that it ends, then loads whether the writer
        // writes (passOnAtOnce, stopForSignal): one of them sees the other.
        handoff.writing.store(true, std::memory_order_seq_cst);
        if (handoff.ending.load(std::memory_order_seq_cst)) {
            handoff.writing.store(false, std::memory_order_seq_cst);
            // The process ends by the hand that set it: the writer waits for that, as a thread
            // that returned would be one nobody joins.
            for (;;) host::pauseBriefly();
        }
        handoff.wanted.store(false, std::memory_order_seq_cst);
        bool failedBefore = failed();
        passOnPublished(task, true);
        handoff.writing.store(false, std::memory_order_seq_cst);
        // A walk that waits for a helper's listing learns of the failure at its check at once.
        if (!failedBefore && failed()) readAhead::wakeTheWalk();
        if (handoff.programWaits.load(std::memory_order_seq_cst)) {
            Holding held(lock);
            textPassed.notify_one();
        }
    }
}

ErrorNumber outcome(bool& allTaken) REQUIRES(theProgram)
{
    if (handoff.full.load(std::memory_order_acquire)) allTaken = false;
    ErrorNumber failure = handoff.failure.load(std::memory_order_acquire);
    if (failure != 0 || !allTaken) program.told = true;
    return failure;
}

// Until the writer has passed on all but room bytes of what is published.
// Sequentially consistent: the program's half of the hand-shake with the writer's store of
// passed (it stores that it waits, then loads what was passed); the load also acquires the
// ring's room the writer read.
bool roomEnough() REQUIRES(theProgram)
{
    return handoff.published.load(std::memory_order_relaxed) - handoff.passed.load(std::memory_order_seq_cst) <=
           program.roomWanted;
}

void wakeWriter()
{
    if (handoff.writerSleeps.load(std::memory_order_seq_cst)) {
        Holding held(lock);
        textPublished.notify_one();
    }
}

void waitUntilPassed(std::uint64_t room) REQUIRES(theProgram)
{
    program.roomWanted = room;
    if (roomEnough()) return;
    // Sequentially consistent: stored before wakeWriter loads whether the writer sleeps.
    handoff.wanted.store(true, std::memory_order_seq_cst);
    wakeWriter();
    auto enough = [] {
        onTheProgramsThread();
        return roomEnough();
    };
    if (program.task.spins ? spinUntil(enough, spinWait) : roomEnough()) return;
    Holding held(lock);
    handoff.programWaits.store(true, std::memory_order_seq_cst);
    while (!roomEnough()) held.wait(textPassed);
    handoff.programWaits.store(false, std::memory_order_seq_cst);
}

void publish(std::uint64_t end) REQUIRES(theProgram)
{
    // Sequentially consistent: stored before the loads of whether the writer sleeps, against the
    // writer's store of that and load of this. Its release publishes the ring's text.
    handoff.published.store(end, std::memory_order_seq_cst);
    if (pending() >= wakeAfter || handoff.writerSleepsEmpty.load(std::memory_order_seq_cst)) wakeWriter();
}

// A writer from the handle's second flush on: a listing of one flush is written by the program,
// whose check after it then sees its outcome.
bool writerRuns() REQUIRES(theProgram)
{
    if (handoff.running.load(std::memory_order_relaxed) != nullptr) return true;
    if (!program.flushedOnce) {
        program.flushedOnce = true;
        return false;
    }
    if (program.tried) return false;
    program.tried = true;
    unsigned processors = host::processors();
    if (processors < 2) return false;
    auto* ring = static_cast<unsigned char*>(host::reservePages(ringSize));
    if (ring == nullptr) return false;
    program.task = {program.handle, program.target, ring, processors >= 4, program.pipe};
    // Before the writer starts, which orders them for it.
    handoff.published.store(0, std::memory_order_relaxed);
    handoff.passed.store(0, std::memory_order_relaxed);
    handoff.lapDataEnd.store(0, std::memory_order_relaxed);
    handoff.stopping.store(false, std::memory_order_relaxed);
    // Read by a signal handler only after it has acquired running, stored after it.
    handoff.regularFile.store(program.target == Target::file, std::memory_order_relaxed);
    program.thread = {};
    program.thread.run = writerMain;
    program.thread.argument = &program.task;
    program.thread.sharesHandles = true;
    program.thread.name = "writer";
    if (!host::startHelper(program.thread)) {
        host::releasePages(ring, ringSize);
        return false;
    }
    handoff.running.store(&program.task, std::memory_order_release);
    return true;
}

// Written by the program itself, after everything handed over before it.
ErrorNumber writeHere(const void* text, std::size_t count, bool& allTaken) REQUIRES(theProgram)
{
    ErrorNumber failure =
        writeInWholeLines(program.handle, static_cast<const unsigned char*>(text), count, program.target, program.pipe, allTaken);
    if (failure != 0) handoff.failure.store(failure, std::memory_order_release);
    if (!allTaken) handoff.full.store(true, std::memory_order_release);
    return failure;
}

// Until the writer is in no write: a write to a disk ends in microseconds as a rule, one that
// waits (a frozen or a slow file system) is waited for asleep. Safe in a signal handler.
void waitForWriteInProgress()
{
    auto noWrite = [] { return !handoff.writing.load(std::memory_order_seq_cst); };
    if (spinUntil(noWrite, spinWait)) return;
    while (!noWrite()) host::pauseBriefly();
}

bool stopWriter() REQUIRES(theProgram)
{
    if (handoff.running.load(std::memory_order_relaxed) == nullptr) return false;
    // A failure met here stays untold: the next hand-over, or the way out, answers with it.
    waitUntilPassed(0);
    handoff.running.store(nullptr, std::memory_order_release);
    {
        Holding held(lock);
        handoff.stopping.store(true, std::memory_order_release);
        textPublished.notify_one();
    }
    host::joinHelper(program.thread);
    host::releasePages(program.task.ring, ringSize);
    program.task = {};
    return true;
}

}  // namespace

void allow(bool allowed)
{
    programsThread.keep();
    onTheProgramsThread();
    program.allowed = allowed;
}

bool adopt(Handle handle, Target target)
{
    onTheProgramsThread();
    if (!program.allowed || program.handle != noHandle) return false;
    program.handle = handle;
    program.target = target;
    program.flushedOnce = program.tried = program.told = false;
    program.pipe = host::isPipe(handle);
    handoff.failure.store(0, std::memory_order_relaxed);
    handoff.full.store(false, std::memory_order_relaxed);
    return true;
}

ErrorNumber pass(const void* text, std::size_t count, bool& allTaken)
{
    onTheProgramsThread();
    allTaken = true;
    if (count == 0) return outcome(allTaken);
    if (ErrorNumber failure = outcome(allTaken); failure != 0 || !allTaken) return failure;
    if (!writerRuns()) return writeHere(text, count, allTaken);
    if (count > ringSize) {
        finish(allTaken);
        if (ErrorNumber failure = outcome(allTaken); failure != 0 || !allTaken) return failure;
        return writeHere(text, count, allTaken);
    }
    std::uint64_t at = handoff.published.load(std::memory_order_relaxed);
    if (at % ringSize + count > ringSize) {
        // The next lap: this one's text ends here. Its start is free once the writer has passed
        // the text that lies there, or all.
        std::uint64_t first = lapStart(at), next = first + ringSize;
        waitUntilPassed(at - std::min(first + count, at));
        handoff.lapDataEnd.store(at, std::memory_order_relaxed);  // published after it
        at = next;
    } else {
        waitUntilPassed(ringSize - count);
    }
    std::memcpy(program.task.ring + at % ringSize, text, count);
    publish(at + count);
    return outcome(allTaken);
}

ErrorNumber finish(bool& allTaken)
{
    onTheProgramsThread();
    allTaken = true;
    if (handoff.running.load(std::memory_order_relaxed) != nullptr) waitUntilPassed(0);
    if (program.told) return 0;
    return outcome(allTaken);
}

void close(Handle handle)
{
    onTheProgramsThread();
    if (handle != program.handle || handle == noHandle) return;
    stopWriter();
    program.handle = noHandle;
}

bool release()
{
    onTheProgramsThread();
    program.tried = true;
    return stopWriter();
}

bool failed()
{
    return handoff.failure.load(std::memory_order_acquire) != 0 || handoff.full.load(std::memory_order_acquire);
}

void passOnAtOnce()
{
    const WriterTask* task = handoff.running.load(std::memory_order_acquire);
    if (task == nullptr) return;
    // Sequentially consistent: the end's half of the hand-shake with the writer's writing.
    handoff.ending.store(true, std::memory_order_seq_cst);
    if (!handoff.regularFile.load(std::memory_order_relaxed)) return;
    waitForWriteInProgress();
    passOnPublished(*task, true);
}

void stopForSignal()
{
    if (handoff.running.load(std::memory_order_acquire) == nullptr) return;
    handoff.ending.store(true, std::memory_order_seq_cst);  // as in passOnAtOnce
    // Into a pipe each piece is whole even as the process dies, and a device may wait for ever:
    // only a regular file's write is waited for.
    if (handoff.regularFile.load(std::memory_order_relaxed)) waitForWriteInProgress();
}

}  // namespace platform::writeBehind

namespace platform {

void endingBySignal() { writeBehind::stopForSignal(); }

}  // namespace platform
