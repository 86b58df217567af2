// The writer behind the program, and the program's side of it. One ring: the program copies
// each flush's text in after what is there and publishes its end; the writer passes on, in one
// write, everything published and not yet passed, so that what piled up while it wrote goes in
// the next write, and nothing waits for a later flush. A flush that does not fit before the
// ring's end starts the next lap, and the lap's data ends where the flush before it ended: every
// write thus ends at a flush. The program waits only when the ring has no room, and on the way
// out: a flush that adds nothing (after every directory with subdirectories, in a walk) answers
// with what the writer has met so far, so that the writer gathers many flushes into one write.
// What the threads share is atomics, so that a signal handler may read it at any moment; the
// lock is for sleeping only.
#include "runtime/platform/write_behind.h"

#include "runtime/internal/compiler.h"
#include "runtime/internal/lock.h"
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

// The program's thread: the one that writes and flushes. Each of its procedures says so first.
struct CAPABILITY("role") ProgramRole {};
[[maybe_unused]] ProgramRole theProgram;
inline void onTheProgramsThread() ASSERT_CAPABILITY(theProgram) {}

// What the writer is given when it starts; unchanged while it runs.
struct WriterTask {
    Handle handle = noHandle;
    Target target = Target::file;
    unsigned char* ring = nullptr;
    bool spins = false;
    bool pieces = false;  // a pipe: written in whole pieces (writeOut)
};

// Between the program, the writer and a signal handler. Places are counted from the start of
// the writing, so that a lap is the place divided by the ring's size.
struct Handoff {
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

Lock lock;
std::condition_variable textPublished;  // the writer sleeps here
std::condition_variable textPassed;     // the program sleeps here

struct ProgramState {
    bool allowed = false;
    Handle handle = noHandle;  // the adopted one
    Target target = Target::file;
    bool flushedOnce = false;
    bool tried = false;  // a writer is started once, if at all
    bool told = false;   // a hand-over has answered with the writer's failure
    bool pieces = false;
    WriterTask task;
    host::HelperThread thread;
};
ProgramState program GUARDED_BY(theProgram);

std::uint64_t lapStart(std::uint64_t place) { return place - place % ringSize; }

// Into a pipe, pieces of at most the pipe's whole write that end at a line's end: the system
// writes each whole or not at all, even when a signal ends the process in the middle of a
// write, so that a reader never gets a torn line. Elsewhere, one write.
ErrorNumber writeOut(Handle handle, const unsigned char* text, std::size_t count, Target target, bool pieces,
                     bool& allTaken)
{
    if (!pieces) return writeAll(handle, text, count, target, allTaken);
    allTaken = true;
    while (count > 0) {
        std::size_t piece = count;
        if (piece > host::pipeAtomicBytes) {
            piece = host::pipeAtomicBytes;
            while (piece > 0 && text[piece - 1] != '\n') --piece;
            if (piece == 0) piece = host::pipeAtomicBytes;  // no line end in it: no line is that long
        }
        ErrorNumber failure = writeAll(handle, text, piece, target, allTaken);
        if (failure != 0 || !allTaken) return failure;
        text += piece;
        count -= piece;
    }
    return 0;
}

bool spinUntil(bool (*done)(), bool spins)
{
    if (!spins) return done();
    auto started = std::chrono::steady_clock::now();
    while (!done() && std::chrono::steady_clock::now() - started < spinWait)
        for (int pause = 0; pause < 64; ++pause) cpuRelax();
    return done();
}

std::uint64_t pending() { return handoff.published.load() - handoff.passed.load(); }
bool textWaits()
{
    return pending() >= wakeAfter || (handoff.wanted.load() && pending() != 0) || handoff.stopping.load();
}

// Passes on the published text from passed on, one write a lap, as far as it goes; false when
// a write failed or the disk took less. Only one thread at a time: the writer, or the end at
// once when the writer is in no write.
bool passOnPublished(const WriterTask& task, bool writes)
{
    for (;;) {
        std::uint64_t from = handoff.passed.load(), to = handoff.published.load();
        if (from == to) return true;
        std::uint64_t lapEnd = lapStart(from) + ringSize, end = std::min(to, lapEnd);
        // The program has gone on to a later lap: this one's text ends where it left it.
        if (to > lapEnd && handoff.lapDataEnd.load() > lapStart(from)) end = handoff.lapDataEnd.load();
        if (writes && handoff.failure.load() == 0 && !handoff.full.load() && end > from) {
            bool allTaken = true;
            ErrorNumber failure = writeOut(task.handle, task.ring + from % ringSize, std::size_t(end - from), task.target,
                                           task.pieces, allTaken);
            if (failure != 0) handoff.failure = failure;
            if (!allTaken) handoff.full = true;
        }
        handoff.passed = to > lapEnd ? lapEnd : end;
        if (handoff.failure.load() != 0 || handoff.full.load()) writes = false;
        if (writes && to <= lapEnd) return true;
    }
}

void writerMain(void* argument)
{
    const WriterTask& task = *static_cast<const WriterTask*>(argument);
    for (;;) {
        if (!textWaits()) {
            Holding held(lock);
            handoff.writerSleeps = true;
            handoff.writerSleepsEmpty = pending() == 0;
            while (pending() == 0 && !textWaits()) held.wait(textPublished);
            handoff.writerSleepsEmpty = false;
            if (!textWaits()) held.waitFor(textPublished, lagAtMost);
            handoff.writerSleeps = false;
        }
        if (handoff.stopping.load() && handoff.passed.load() == handoff.published.load()) return;
        // The end at once writes what is left itself, once no write of the writer's is going on.
        handoff.writing = true;
        if (handoff.ending.load()) {
            handoff.writing = false;
            return;
        }
        handoff.wanted = false;
        bool failedBefore = failed();
        passOnPublished(task, true);
        handoff.writing = false;
        // A walk that waits for a helper's listing learns of the failure at its check at once.
        if (!failedBefore && failed()) readAhead::wakeTheWalk();
        if (handoff.programWaits.load()) {
            Holding held(lock);
            textPassed.notify_one();
        }
    }
}

ErrorNumber outcome(bool& allTaken) REQUIRES(theProgram)
{
    if (handoff.full.load()) allTaken = false;
    ErrorNumber failure = handoff.failure.load();
    if (failure != 0 || !allTaken) program.told = true;
    return failure;
}

// Until the writer has passed on all but room bytes of what is published.
std::uint64_t roomWanted = 0;  // what the program waits for, while it waits
bool roomEnough() { return handoff.published.load() - handoff.passed.load() <= roomWanted; }

void wakeWriter()
{
    if (handoff.writerSleeps.load()) {
        Holding held(lock);
        textPublished.notify_one();
    }
}

void waitUntilPassed(std::uint64_t room) REQUIRES(theProgram)
{
    roomWanted = room;
    if (roomEnough()) return;
    handoff.wanted = true;
    wakeWriter();
    if (spinUntil(roomEnough, program.task.spins)) return;
    Holding held(lock);
    handoff.programWaits = true;
    while (!roomEnough()) held.wait(textPassed);
    handoff.programWaits = false;
}

void publish(std::uint64_t end) REQUIRES(theProgram)
{
    handoff.published = end;
    if (pending() >= wakeAfter || handoff.writerSleepsEmpty.load()) wakeWriter();
}

// A writer from the handle's second flush on: a listing of one flush is written by the program,
// whose check after it then sees its outcome.
bool writerRuns() REQUIRES(theProgram)
{
    if (handoff.running.load() != nullptr) return true;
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
    program.task = {program.handle, program.target, ring, processors >= 4, program.pieces};
    handoff.published = handoff.passed = handoff.lapDataEnd = 0;
    handoff.stopping = false;
    handoff.regularFile = program.target == Target::file;
    program.thread = {};
    program.thread.run = writerMain;
    program.thread.argument = &program.task;
    program.thread.sharesHandles = true;
    program.thread.name = "writer";
    if (!host::startHelper(program.thread)) {
        host::releasePages(ring, ringSize);
        return false;
    }
    handoff.running = &program.task;
    return true;
}

// Written by the program itself, after everything handed over before it.
ErrorNumber writeHere(const void* text, std::size_t count, bool& allTaken) REQUIRES(theProgram)
{
    ErrorNumber failure =
        writeOut(program.handle, static_cast<const unsigned char*>(text), count, program.target, program.pieces, allTaken);
    if (failure != 0) handoff.failure = failure;
    if (!allTaken) handoff.full = true;
    return failure;
}

// Until the writer is in no write: a write to a disk ends in microseconds as a rule, one that
// waits (a frozen or a slow file system) is waited for asleep. Safe in a signal handler.
void waitForWriteInProgress()
{
    std::uint64_t started = host::wallMicroseconds();
    while (handoff.writing.load()) {
        if (host::wallMicroseconds() - started < std::uint64_t(spinWait.count()))
            cpuRelax();
        else
            host::pauseBriefly();
    }
}

bool stopWriter() REQUIRES(theProgram)
{
    if (handoff.running.load() == nullptr) return false;
    // A failure met here stays untold: the next hand-over, or the way out, answers with it.
    waitUntilPassed(0);
    handoff.running = nullptr;
    {
        Holding held(lock);
        handoff.stopping = true;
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
    program.pieces = host::isPipe(handle);
    handoff.failure = 0;
    handoff.full = false;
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
    std::uint64_t at = handoff.published.load();
    if (at % ringSize + count > ringSize) {
        // The next lap: this one's text ends here. Its start is free once the writer has passed
        // the text that lies there, or all.
        std::uint64_t first = lapStart(at), next = first + ringSize;
        waitUntilPassed(at - std::min(first + count, at));
        handoff.lapDataEnd = at;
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
    if (handoff.running.load() != nullptr) waitUntilPassed(0);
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

bool failed() { return handoff.failure.load() != 0 || handoff.full.load(); }

void passOnAtOnce()
{
    const WriterTask* task = handoff.running.load();
    if (task == nullptr) return;
    handoff.ending = true;
    if (!handoff.regularFile.load()) return;
    waitForWriteInProgress();
    passOnPublished(*task, true);
}

void stopForSignal()
{
    if (handoff.running.load() == nullptr) return;
    handoff.ending = true;
    // Into a pipe each piece is whole even as the process dies, and a device may wait for ever:
    // only a regular file's write is waited for.
    if (handoff.regularFile.load()) waitForWriteInProgress();
}

}  // namespace platform::writeBehind

namespace platform {

void endingBySignal() { writeBehind::stopForSignal(); }

}  // namespace platform
