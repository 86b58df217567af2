// The text reader on arbitrary bytes: the lines it gives are those of the line model (a line
// ends at CR, an LF right after it belongs to the line end, Ctrl-Z ends the text, a line is cut
// to 255 characters), computed here independently of the reader's buffering.
#include "runtime/io_error.h"
#include "runtime/text_stream.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> modelLines(std::string_view bytes)
{
    std::string_view text = bytes.substr(0, bytes.find('\x1a'));
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\r', at);
        if (end == text.npos) end = text.size();
        lines.emplace_back(text.substr(at, std::min<std::size_t>(end - at, 255)));
        at = end;
        if (at < text.size()) ++at;
        if (at < text.size() && text[at] == '\n') ++at;
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string name = "fuzz-reader-" + std::to_string(::getpid());
    std::FILE* file = std::fopen(name.c_str(), "wb");
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    static TextStream stream;
    bindFile(stream, toStr255(name));
    openForReading(stream);
    if (takeIoError() != 0) std::abort();
    std::vector<std::string> lines;
    while (!atEndOfFile(stream)) {
        lines.emplace_back(view(readString(stream, 255)));
        skipLine(stream);
    }
    closeStream(stream);
    if (takeIoError() != 0) std::abort();
    if (lines != modelLines(std::string_view(reinterpret_cast<const char*>(data), size))) std::abort();
    return 0;
}
