// Test fixtures over one text stream and a scratch folder: a Writer that creates a file, and a
// Reader that opens one holding given bytes. Each starts with no error pending.
#pragma once

#include "runtime/io_error.h"
#include "runtime/text_stream.h"
#include "support/scratch.h"

#include <gtest/gtest.h>
#include <string>

class Writer : public ::testing::Test {
protected:
    void SetUp() override { takeIoError(); }

    void create(const std::string& name)
    {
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

    // Opens a file holding bytes; the stream is left open for reading.
    TextStream& open(const std::string& bytes)
    {
        writeFile(scratch.path("input"), bytes);
        bindFile(stream, toStr255(scratch.path("input")));
        openForReading(stream);
        EXPECT_EQ(takeIoError(), 0);
        return stream;
    }

    Scratch scratch;
    TextStream stream;
};
