/*
 * Turns a host's description into command lines: as a word list for direct execution, and as
 * quoted text for a shell script. Both put the launcher first, which is empty on Linux. The host
 * list holds Linux and gains Windows when the build is named and its linemerge.exe exists.
 */
#include "process/hosts.h"
#include "support/processes.h"

#include <filesystem>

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
    // The list is kept static because the returned pointer goes into it; a local list would leave
    // the caller with a dangling pointer.
    static const std::vector<Host> hosts = testedHosts();
    for (const Host& host : hosts)
        if (host.name == "Windows") return &host;
    return nullptr;
}

void PrintTo(const Host& host, std::ostream* out) { *out << host.name; }

std::string hostName(const ::testing::TestParamInfo<Host>& info) { return info.param.name; }
