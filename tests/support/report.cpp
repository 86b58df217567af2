/*
 * Matches the whole output against a regex built on first use, so extra text around a report
 * fails.
 */
#include "support/report.h"

const std::regex& reportForm()
{
    static const std::regex form(R"(Runtime error (\d\d\d) at ([0-9A-F]{4}):([0-9A-F]{4})\.\r\n)");
    return form;
}

std::string reportedNumber(const std::string& out)
{
    std::smatch match;
    return std::regex_match(out, match, reportForm()) ? std::string(match[1]) : "no report: " + out;
}
