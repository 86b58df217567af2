// What the runtime needs of the compiler beyond the language: where a call returns to, where a
// frame lies, and a procedure kept out of line so that both mean its caller. Attributes and
// builtins cannot be wrapped in functions, so these few are macros, here alone.
#pragma once

#if defined(_MSC_VER)
#include <intrin.h>
#define RUNTIME_NOINLINE __declspec(noinline)
#define RUNTIME_RETURN_ADDRESS() _ReturnAddress()
#define RUNTIME_FRAME_ADDRESS() _AddressOfReturnAddress()
#else
#define RUNTIME_NOINLINE [[gnu::noinline]]
#define RUNTIME_RETURN_ADDRESS() __builtin_return_address(0)
#define RUNTIME_FRAME_ADDRESS() __builtin_frame_address(0)
#endif
