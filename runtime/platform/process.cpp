// The process requests both hosts share: the command tail and the way out.
#include "runtime/platform/host.h"
#include "runtime/platform/read_ahead.h"
#include "runtime/platform/system.h"

namespace platform {
namespace {

const char* tail = "";

}  // namespace

ErrorNumber startProcess(int argumentCount, char** arguments)
{
    const char* made = nullptr;
    ErrorNumber failure = host::startProcess(argumentCount, arguments, made);
    if (made != nullptr) tail = made;
    return failure;
}

const char* commandTail() { return tail; }

// The process ends as soon as it stops: a helper still reading a slow directory does not hold it.
[[noreturn]] void terminate(std::uint8_t status) { host::endAtOnce(status); }

}  // namespace platform
