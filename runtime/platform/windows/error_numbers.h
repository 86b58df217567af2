// Win32 error codes turned into the old system's error numbers.
#pragma once

#include "runtime/platform/system.h"

namespace platform::windowsHost {

// The classic codes are the old system's own; the critical ones, 19 to 31, are its critical
// errors, 150 to 162. A full disk is not an error here: the transfers make it a short count.
ErrorNumber errorNumberFor(unsigned long code);

}  // namespace platform::windowsHost
