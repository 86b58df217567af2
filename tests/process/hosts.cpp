/*
 * Builds the command lines that start a host's programs, picks the hosts the tests run on, and
 * cuts Wine's own reports from a captured screen. The Linux host has an empty launcher, so its
 * programs start directly; the Windows one puts its launcher words first. testedHosts builds a
 * fresh list at each call, while windowsHost keeps one list for the life of the process and
 * returns a pointer into it.
 */
#include "process/hosts.h"
#include "support/processes.h"

#include <filesystem>
#include <iostream>

std::vector<std::string> Host::command(const std::string& program, const std::vector<std::string>& parameters) const
{
    std::vector<std::string> whole = launcher;
    whole.push_back(program);
    whole.insert(whole.end(), parameters.begin(), parameters.end());
    return whole;
}

std::string Host::shellCommand(const std::string& program) const
{
    std::string whole;
    for (const std::string& word : launcher) whole += shellQuoted(word) + " ";
    return whole + shellQuoted(program);
}

const Host& linuxHost()
{
    static const Host host {"Linux", {}, LINEMERGE_PATH, DIRTREE_PATH, PROBE_PATH, "/dev/tty", "", ""};
    return host;
}

std::vector<Host> testedHosts()
{
    std::vector<Host> hosts {linuxHost()};
    std::string windows = WINDOWS_BUILD;
    if (!windows.empty() && std::filesystem::exists(windows + "/bin/linemerge.exe")) {
        std::string prefix = windows + "/wine-prefix";
        hosts.push_back({"Windows", {WINE_RUN, prefix}, windows + "/bin/linemerge.exe", windows + "/bin/dirtree.exe",
                         windows + "/bin/probe.exe", "CONIN$", prefix, "stty -echoctl; "});
    }
    return hosts;
}

const Host* windowsHost()
{
    static const std::vector<Host> hosts = testedHosts();
    for (const Host& host : hosts)
        if (host.name == "Windows") return &host;
    return nullptr;
}

void PrintTo(const Host& host, std::ostream* out) { *out << host.name; }

std::string hostName(const ::testing::TestParamInfo<Host>& info) { return info.param.name; }

std::string screenAfterABreak(const Host& host, Terminal& terminal)
{
    std::string screen = terminal.screen();
    if (host.name != "Windows") return screen;
    std::size_t cut = std::string::npos;
    for (const char* report : {"wine client error:", "Inconsistency detected by ld.so:"}) {
        std::string row = std::string("\n") + report;
        // A report counts at the start of a row: at position 0, or after a newline, which is then
        // cut away with it.
        std::size_t found = screen.rfind(report, 0) == 0 ? 0 : screen.find(row);
        // npos is the largest size_t, so a position that is found is smaller, and the earlier of
        // two reports sets the cut.
        if (found < cut) cut = found;
    }
    if (cut == std::string::npos) return screen;
    std::cerr << "Wine's report of a process's end is left out of the screen:\n" << screen.substr(cut) << "\n";
    return screen.substr(0, cut);
}
