// The run-time error report as the tests read it off a program's standard output.
#pragma once

#include <regex>
#include <string>

// "Runtime error NNN at SSSS:OOOO." and its line end; the groups are the number, the segment
// and the offset.
const std::regex& reportForm();

// The report's number when out is one report line and nothing else; otherwise a text that
// says what out held instead, so that a failed comparison shows it.
std::string reportedNumber(const std::string& out);
