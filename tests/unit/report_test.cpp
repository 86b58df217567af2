// The form of the run-time error report line.
#include "runtime/process.h"
#include "runtime/internal/termination.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(Report, Form)
{
    struct Case {
        std::int16_t status;
        std::uint32_t offset;
        const char* expected;
    } cases[] = {
        {2, 0x1234, "Runtime error 002 at 0000:1234.\r\n"},
        {101, 0xABCDE, "Runtime error 101 at A000:BCDE.\r\n"},
        {203, 0, "Runtime error 203 at 0000:0000.\r\n"},
        {300, 0x10000, "Runtime error 044 at 1000:0000.\r\n"},
        {255, 0xFFFFF, "Runtime error 255 at F000:FFFF.\r\n"},
    };
    for (const Case& c : cases) {
        // The address prints as segment and offset: the bits above the low 16 become the segment's
        // first digit, so 0xABCDE gives A000:BCDE. Of the status only the low byte shows: 300 is
        // 256 + 44 and prints as 044.
        ReportLine line = formatReport(c.status, c.offset);
        EXPECT_EQ(std::string(line.text, line.length), c.expected);
    }
}

}  // namespace
