// The command-line split over a given tail, as the parameters are split from the process's own.
#pragma once

#include "runtime/parameters.h"

#include <string_view>

// The same rules over a given tail.
ParameterNumber countParameters(std::string_view tail);
Str255 parameterIn(std::string_view tail, ParameterNumber n);
std::string_view wholeParameterIn(std::string_view tail, ParameterNumber n);
