// The pending I/O error and its two handlers.
#include "runtime/io_error.h"

#include "runtime/internal/compiler.h"
#include "runtime/process.h"
#include "runtime/internal/termination.h"

std::uint16_t pendingIoError = 0;
const void* lastCheckAt = nullptr;

std::uint16_t takeIoError()
{
    std::uint16_t number = pendingIoError;
    pendingIoError = 0;
    return number;
}

// Never inlined, so that the return address read here lies at the checkIo call itself, not at its
// caller's.
RUNTIME_NOINLINE void checkIo()
{
    const void* location = RUNTIME_RETURN_ADDRESS();
    // Stored before the test, so a check that passes also moves it.
    lastCheckAt = location;
    if (pendingIoError != 0) runtimeErrorAt(pendingIoError, location);
}
