// The stack test measures the real stack of the process: the distance from the current frame
// down to the lowest address the stack may grow to.
#include "runtime/stack.h"

#include "runtime/internal/compiler.h"
#include "runtime/platform/system.h"
#include "runtime/process.h"
#include "runtime/internal/stack_setup.h"
#include "runtime/internal/termination.h"

namespace {

constexpr std::uint16_t stackOverflow = 202;
const char* lowerLimit = nullptr;

}  // namespace

void startStackTest() { lowerLimit = platform::stackLowerLimit(); }

RUNTIME_NOINLINE void checkStack(std::uint16_t frameSize)
{
    if (lowerLimit == nullptr) return;
    const char* position = static_cast<const char*>(RUNTIME_FRAME_ADDRESS());
    std::uintptr_t room = position > lowerLimit ? std::uintptr_t(position - lowerLimit) : 0;
    if (room < frameSize || room - frameSize < stackReserve)
        runtimeErrorAt(stackOverflow, RUNTIME_RETURN_ADDRESS());
}
