// Reading linemerge's command line, left to right: the output first, then the sources. The
// first parameter that is refused ends the process with its message and status.
#include "linemerge/sources.h"
#include "runtime/heap.h"
#include "runtime/io_error.h"
#include "runtime/parameters.h"
#include "runtime/process.h"
#include "runtime/stack.h"

// Turns the command line into an opened output stream and an ordered table of sources.
// parseCommandLine opens the output, sorts each later parameter by its first character, and passes
// the accepted ones to addSource, which stores what newSource builds. The table is filled from
// index 1, so sourceCount is both the number of sources and the index of the last one. A refusal
// does not return, so the code after one can take the parameter as accepted.
Source* sources[maximumSources + 1];
std::uint16_t sourceCount = 0;
TextStream outputStream;

namespace {

// These values become the process's exit status, so renumbering them changes what a calling script
// sees.
enum Refusal : std::int16_t {
    notEnoughParameters = 1,
    outputNotCreated = 2,
    illegalParameter = 3,
    illegalEscapeCode = 4,
    illegalFile = 5,
    illegalStringToken = 6,
};

[[noreturn]] void refuse(std::string_view message, Refusal status)
{
    checkStack(64);
    writeString(standardOutput, toStr255(message), 0);
    writeLineEnd(standardOutput);
    checkIo();
    haltProgram(status);
}

[[noreturn]] void refuseAt(std::string_view message, ParameterNumber n, std::string_view rest,
                           Refusal status)
{
    checkStack(64);
    writeString(standardOutput, toStr255(message), 0);
    writeInteger(standardOutput, std::int32_t(n), 0);
    writeString(standardOutput, toStr255(rest), 0);
    writeLineEnd(standardOutput);
    checkIo();
    haltProgram(status);
}

// The text of an escape item, by its second character; false for no escape character.
bool escapeText(char code, BoundedString<2>& text, const BoundedString<2>& newlineText)
{
    checkStack(32);
    switch (code) {
    case 'n': case 'N': text = newlineText; return true;
    case 's': case 'S': assign(text, " "); return true;
    case 't': case 'T': assign(text, "\t"); return true;
    case 'c': case 'C': assign(text, "\033"); return true;
    case '@': assign(text, "@"); return true;
    case '-': assign(text, "-"); return true;
    default: return false;
    }
}

// With ten sources taken, the message ends the reading of the command line; false then.
bool roomForSource(std::string_view limitMessage)
{
    checkStack(32);
    if (sourceCount < maximumSources) return true;
    writeString(standardOutput, toStr255(limitMessage), 0);
    writeLineEnd(standardOutput);
    checkIo();
    return false;
}

// fileParameter: the parameter that names the source's file; 0 for a literal text.
void addSource(const Str255& text, ParameterNumber fileParameter)
{
    checkStack(32);
    // The limit is not tested here: callers ask roomForSource first. Counting before storing puts
    // the last permitted source in the table's final slot, at index maximumSources.
    ++sourceCount;
    sources[sourceCount] = newSource(text, fileParameter);
}

}  // namespace

// A full table is no refusal: this returns normally with the sources taken so far and leaves the
// later parameters unread.
void parseCommandLine()
{
    checkStack(1024);
    BoundedString<2> newlineText;
    assign(newlineText, "\r\n");
    sourceCount = 0;

    ParameterNumber count = parameterCount();
    if (count < 2) refuse("Not enough parameters given. Program aborting", notEnoughParameters);

    Str255 parameter = parameterAt(1);
    // The first character alone decides, so "-x" selects the console just as "-" does.
    if (parameter.chars[0] == '-') {
        bindConsole(outputStream);
    } else {
        bindParameterFile(outputStream, 1);
    }
    createForWriting(outputStream);
    if (takeIoError() != 0) refuse("Error opening output file", outputNotCreated);

    bool stringNext = false;
    for (ParameterNumber n = 2; n <= count; ++n) {
        parameter = parameterAt(n);
        // Tested before stringNext, so a literal after -s cannot begin with "-": "-s -x" ends with
        // status 3.
        if (parameter.chars[0] == '-') {
            if (parameter == "-s" || parameter == "-S")
                stringNext = true;
            else
                refuseAt("Parameter ", n, " is illegal", illegalParameter);
        } else if (parameter.chars[0] == '@') {
            if (stringNext) refuse("Illegal string token", illegalStringToken);
            BoundedString<2> text;
            // The length is tested first, so a lone "@" is refused without looking at a second
            // character.
            if (parameter.length != 2 || !escapeText(parameter.chars[1], text, newlineText))
                refuseAt("Illegal escape code parameter ", n, "", illegalEscapeCode);
            if (!roomForSource("Too many sources. rest ignored")) return;
            Str255 literal;
            assign(literal, text);
            addSource(literal, 0);
        } else {
            if (!roomForSource(" Too many sources. rest ignored")) return;
            // For "out -s hi a.txt", "hi" is passed with 0 and becomes a literal, while "a.txt" is
            // passed with 4 and becomes a file; -s covers one parameter only.
            addSource(parameter, stringNext ? 0 : n);
            stringNext = false;
        }
    }
}

Source* newSource(const Str255& text, ParameterNumber fileParameter)
{
    checkStack(64);
    Source* source = newRecord<Source>();
    source->text = text;
    source->isFile = fileParameter != 0;
    if (source->isFile) {
        // The stream is bound by parameter number, not by the text stored above.
        bindParameterFile(source->stream, fileParameter);
        openForReading(source->stream);
        if (takeIoError() != 0) refuse("Illegal file in parameter list", illegalFile);
    }
    return source;
}
