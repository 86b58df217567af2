// What the transfers make of faults that a real disk cannot be made to give, put into the host's
// system-call table: the same table of cases on every host.
#include "runtime/io_error.h"
#include "runtime/text_stream.h"
#include "support/stream_fixtures.h"
#include "tests/unit/host_faults.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using hostFaults::Fault;

class HostFaults : public Writer {
protected:
    void TearDown() override
    {
        hostFaults::removeFaults();
        Writer::TearDown();
    }
};

TEST_F(HostFaults, Writes)
{
    const std::string text = std::string(1000, 'p') + "end";
    struct Case {
        const char* what;
        Fault fault;
        std::uint16_t error;  // the pending error after the flush
        bool whole;           // the file holds the whole text
    } cases[] = {
        {"a write taken in part is continued", Fault::partialWrites, 0, true},
        {"an interrupted write is resumed", Fault::interruptedWrites, 0, true},
        {"a full disk is a short count", Fault::fullDisk, 101, false},
        {"a device that fails the write", Fault::writeFailure, 160, false},
    };
    for (const Case& c : cases) {
        std::string name = scratch.path(std::string("out-") + std::to_string(int(c.fault)));
        create(name);
        if (!hostFaults::inject(c.fault)) {
            closeOpenStream(stream);
            continue;
        }
        write(text);
        flushStream(stream);
        EXPECT_EQ(takeIoError(), c.error) << c.what;
        hostFaults::removeFaults();
        closeStream(stream);
        takeIoError();
        EXPECT_EQ(readFile(name) == text, c.whole) << c.what;
    }
}

TEST_F(HostFaults, AReadThatFailsIsAReadFaultAndLooksLikeTheEnd)
{
    writeFile(scratch.path("in"), "text\r\n");
    bindFile(stream, toStr255(scratch.path("in")));
    openForReading(stream);
    ASSERT_EQ(takeIoError(), 0);
    ASSERT_TRUE(hostFaults::inject(Fault::readFailure));
    EXPECT_EQ(readString(stream, 255).length, 0);
    EXPECT_EQ(takeIoError(), 161);
    closeStream(stream);
}

}  // namespace
