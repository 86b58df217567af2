// Test fixtures over one text stream and a scratch folder: a Writer that creates a file, and a
// Reader that opens one holding given bytes. Each starts with no error pending, and closes its
// stream at the end: Windows removes no file that is still open, so the scratch folder would stay.
#pragma once

#include "runtime/io_error.h"
#include "runtime/text_stream.h"
#include "support/scratch.h"

#include <gtest/gtest.h>
#include <string>

inline void closeOpenStream(TextStream& stream)
{
    if (isOpen(stream)) closeStream(stream);
    takeIoError();
}

class Writer : public ::testing::Test {
protected:
    void SetUp() override { takeIoError(); }
    void TearDown() override { closeOpenStream(stream); }

    void create(const std::string& name)
    {
        closeOpenStream(stream);
        bindFile(stream, toStr255(name));
        createForWriting(stream);
        ASSERT_EQ(takeIoError(), 0);
    }

    void write(const std::string& text) { writeString(stream, text, 0); }

    Scratch scratch;
    TextStream stream;
};

class Reader : public ::testing::Test {
protected:
    void SetUp() override { takeIoError(); }
    void TearDown() override { closeOpenStream(stream); }

    // Opens a file holding bytes, closing the stream first if a case before left it open; the stream
    // is left open for reading.
    TextStream& open(const std::string& bytes)
    {
        closeOpenStream(stream);
        writeFile(scratch.path("input"), bytes);
        bindFile(stream, toStr255(scratch.path("input")));
        openForReading(stream);
        EXPECT_EQ(takeIoError(), 0);
        return stream;
    }

    Scratch scratch;
    TextStream stream;
};
