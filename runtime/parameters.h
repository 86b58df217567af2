// The command-line parameters: the command tail split at every character of code 20h or
// below, with no quoting; case and every other byte are kept. A command line may hold more
// parameters than 16 bits count, so they are counted in 32.
#pragma once

#include "runtime/strings.h"

#include <cstdint>
#include <string_view>

using ParameterNumber = std::uint32_t;

ParameterNumber parameterCount();
Str255 parameterAt(ParameterNumber n);  // counted from 1; empty for 0 and past the count

// False when parameter n is longer than a Str255 holds, so that parameterAt gives it cut. A cut
// file name names another file, which must not be created or read in its place.
bool parameterFits(ParameterNumber n);
