// The command-line split and linemerge's parse on arbitrary argument vectors. Each input runs
// the real start-up and parse in a child process (a refusal ends the process); the status, the
// message and the sources taken must be what the rules, restated here, give for the parameters
// that the split rules, restated here, find.
#include "linemerge/sources.h"
#include "runtime/internal/parameter_split.h"
#include "runtime/parameters.h"
#include "runtime/process.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::filesystem::path parsePlace;

// Filled by both modelParse and realParse, and compared field by field at the end of each input.
struct Result {
    int status = 0;
    std::string messages;  // the Console's text
    std::string sources;   // "F:name" or "L:text" per source, each ended by "\n"
};

std::vector<std::string> modelSplit(const std::string& tail)
{
    std::vector<std::string> words;
    std::string word;
    for (char character : tail) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and would
        // wrongly separate words.
        if (static_cast<unsigned char>(character) <= 0x20) {
            // A run of separators adds no empty word, so modelParse can look at a parameter's
            // first character without checking its length.
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += character;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

Result modelParse(const std::vector<std::string>& parameters)
{
    Result result;
    auto refuse = [&](const std::string& message, int status) {
        result.messages += message + "\r\n";
        result.status = status;
        // In the real run a refusal ends the child before it writes its sources, so the parent
        // reads none. The model has to drop what it gathered to match.
        result.sources.clear();
        return result;
    };
    // The first parameter is the output, so at least one more is needed, and the sources begin at
    // index 1.
    if (parameters.size() < 2) return refuse("Not enough parameters given. Program aborting", 1);
    bool stringNext = false;
    int count = 0;
    for (std::size_t index = 1; index < parameters.size(); ++index) {
        const std::string& parameter = parameters[index];
        // Messages count parameters from 1, so the one at index 1 is called 2.
        std::string n = std::to_string(index + 1);
        if (parameter[0] == '-') {
            if (parameter != "-s" && parameter != "-S") return refuse("Parameter " + n + " is illegal", 3);
            // Stays set until a string is taken: a repeated "-s" changes nothing, and one at the
            // very end passes without a message.
            stringNext = true;
        } else if (parameter[0] == '@') {
            if (stringNext) return refuse("Illegal string token", 6);
            // The two are matched by position: "@n" finds n at 2, and the text at 2 is a line end.
            static const std::string escapes = "sSnNcCtT-@", texts[] = {" ", " ", "\r\n", "\r\n", "\033", "\033", "\t", "\t", "-", "@"};
            std::size_t code = parameter.size() == 2 ? escapes.find(parameter[1]) : std::string::npos;
            if (code == std::string::npos) return refuse("Illegal escape code parameter " + n, 4);
            // Too many sources is no refusal: the ten taken stay and the status is 0. The escape
            // is checked first, so an illegal one in eleventh place still ends with 4.
            if (count == 10) {
                result.messages += "Too many sources. rest ignored\r\n";
                return result;
            }
            result.sources += "L:" + texts[code] + "\n";
            ++count;
        } else {
            // Here the count comes before the file check, so an eleventh name that does not exist
            // is ignored, not refused with 5. The message begins with a space, unlike the one
            // above, and the comparison is exact.
            if (count == 10) {
                result.messages += " Too many sources. rest ignored\r\n";
                return result;
            }
            if (stringNext) {
                result.sources += "L:" + parameter.substr(0, 255) + "\n";
                stringNext = false;
            } else {
                // The files a and b are made when the fuzzer prepares its directory; out.txt is
                // the output, which the rules accept as a source too.
                bool exists = parameter == "a" || parameter == "b" || parameter == "out.txt";
                if (!exists) return refuse("Illegal file in parameter list", 5);
                result.sources += "F:" + parameter + "\n";
            }
            ++count;
        }
    }
    return result;
}

std::string readAll(int descriptor)
{
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(descriptor, buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(got));
    return text;
}

Result realParse(std::vector<std::string> arguments)
{
    int messages[2], sourcesPipe[2];
    if (::pipe(messages) != 0 || ::pipe(sourcesPipe) != 0) std::abort();
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(messages[1], 2);
        ::close(messages[0]);
        ::close(sourcesPipe[0]);
        ::setsid();
        if (::chdir(parsePlace.c_str()) != 0) std::abort();
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        startRuntime(int(arguments.size()), argv.data());
        startConsole();
        parseCommandLine();
        std::string taken;
        for (std::uint16_t index = 1; index <= sourceCount; ++index)
            taken += std::string(sources[index]->isFile ? "F:" : "L:") + std::string(view(sources[index]->text)) + "\n";
        if (::write(sourcesPipe[1], taken.data(), taken.size()) != ssize_t(taken.size())) std::abort();
        haltProgram(0);
    }
    ::close(messages[1]);
    ::close(sourcesPipe[1]);
    Result result;
    result.messages = readAll(messages[0]);
    result.sources = readAll(sourcesPipe[0]);
    ::close(messages[0]);
    ::close(sourcesPipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The parses run in a folder of their own, entered by each child: the fuzzer's own working
    // directory stays where it was (its corpus paths may be relative), and the folder goes
    // when the fuzzer ends.
    if (parsePlace.empty()) {
        parsePlace = std::filesystem::temp_directory_path() / ("fuzz-parse-" + std::to_string(::getpid()));
        std::filesystem::create_directories(parsePlace);
        for (const char* name : {"a", "b"}) std::fclose(std::fopen((parsePlace / name).c_str(), "w"));
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(parsePlace, ignored);
        });
    }
    // The arguments are the input split at NUL bytes, after a fixed program name and output.
    std::vector<std::string> arguments {"linemerge", "out.txt"};
    std::string argument;
    for (std::size_t index = 0; index < size; ++index) {
        char character = char(data[index]);
        // Names with "/" could reach anything on this machine; they say nothing new here.
        if (character == '/') return 0;
        if (character == '\0') {
            arguments.push_back(argument);
            argument.clear();
        } else {
            argument += character;
        }
    }
    arguments.push_back(argument);
    if (arguments.size() > 40) return 0;

    std::string tail;
    for (std::size_t index = 1; index < arguments.size(); ++index) tail += (index > 1 ? " " : "") + arguments[index];
    std::vector<std::string> parameters = modelSplit(tail);
    if (parameters.size() != countParameters(tail)) std::abort();
    for (std::size_t index = 0; index < parameters.size(); ++index)
        if (std::string(wholeParameterIn(tail, ParameterNumber(index + 1))) != parameters[index]) std::abort();

    Result expected = modelParse(parameters);
    Result got = realParse(arguments);
    if (got.status != expected.status || got.messages != expected.messages || got.sources != expected.sources)
        std::abort();
    return 0;
}
