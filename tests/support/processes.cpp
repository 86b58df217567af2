/*
 * Runs a command as a child process and collects its output, its errors and its exit status
 * through pipes. Shell scripts take the same path as an argument of /bin/sh, and a private drive
 * puts a tmpfs mount ahead of the script and runs both inside a mount namespace. Whether such a
 * namespace can be made is probed once and remembered for the whole process.
 */
#include "support/processes.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Makes one read, so the caller polls first. End of file or an error closes the stream; an
// interrupted read leaves it open for the next round.
void drain(int descriptor, std::string& into, bool& open)
{
    char buffer[65536];
    ssize_t got = ::read(descriptor, buffer, sizeof buffer);
    if (got > 0)
        into.append(buffer, std::size_t(got));
    else if (got == 0 || errno != EINTR)
        open = false;
}

}  // namespace

Outcome run(const std::vector<std::string>& command, const RunOptions& options)
{
    int outPipe[2], errPipe[2], inPipe[2];
    // Close-on-exec leaves the program only the dup2 copies. If it inherited the write end of its
    // own input, it would never see end of file there.
    if (::pipe2(outPipe, O_CLOEXEC) || ::pipe2(errPipe, O_CLOEXEC) || ::pipe2(inPipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);

    pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(inPipe[0], 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        // Applied after the standard three, so an entry for 0, 1 or 2 replaces the pipe.
        for (auto [inChild, own] : options.descriptors) ::dup2(own, inChild);
        if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0) ::_exit(126);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ::close(inPipe[0]);
    // The input is small; a child that does not read it just sees the pipe close.
    ::signal(SIGPIPE, SIG_IGN);
    if (!options.input.empty()) {
        ssize_t ignored = ::write(inPipe[1], options.input.data(), options.input.size());
        (void)ignored;
    }
    ::close(inPipe[1]);

    Outcome outcome;
    bool outOpen = true, errOpen = true;
    // Ends when every holder of the write ends has closed them, background processes of the child
    // included, not merely when the child exits.
    while (outOpen || errOpen) {
        // poll skips a negative descriptor and gives it no events, so a finished stream is not
        // drained again.
        struct pollfd waiting[2] = {{outOpen ? outPipe[0] : -1, POLLIN, 0},
                                    {errOpen ? errPipe[0] : -1, POLLIN, 0}};
        if (::poll(waiting, 2, -1) < 0) continue;
        if (waiting[0].revents) drain(outPipe[0], outcome.out, outOpen);
        if (waiting[1].revents) drain(errPipe[0], outcome.err, errOpen);
    }
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    // Death by a signal reads as in a shell: SIGTERM (15) gives 143.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

Outcome shell(const std::string& script, const RunOptions& options)
{
    return run({"/bin/sh", "-c", script}, options);
}

std::string shellQuoted(const std::string& text)
{
    // A quote inside closes the string, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'.
    std::string result = "'";
    for (char character : text) {
        if (character == '\'')
            result += "'\\''";
        else
            result += character;
    }
    return result + "'";
}

namespace {

// The way into a mount namespace of one's own: unshare -rm where user namespaces are allowed;
// as root, unshare -m where they are not (a container, a chroot); none where neither works.
struct NamespaceWay {
    std::vector<std::string> unshare;
    std::string refusal;
};

const NamespaceWay& namespaceWay()
{
    static const NamespaceWay way = []() -> NamespaceWay {
        if (run({"unshare", "-rm", "true"}).status == 0) return {{"unshare", "-rm"}, ""};
        if (::geteuid() == 0 && run({"unshare", "-m", "true"}).status == 0) return {{"unshare", "-m"}, ""};
        return {{}, "no mount namespace can be made here (unshare -rm and unshare -m are refused)"};
    }();
    return way;
}

}  // namespace

const std::string& privateDriveRefusal() { return namespaceWay().refusal; }

PrivateDrive::PrivateDrive(std::string tmpfsSize) : size(std::move(tmpfsSize)) {}

Outcome PrivateDrive::run(const std::string& script, const RunOptions& options) const
{
    // A failed mount stops the shell before the script; set +e then lets the script handle
    // failures itself.
    std::string setup = "set -e; mount -t tmpfs -o size=" + size + " tmpfs " +
                        shellQuoted(mountPoint.root) + "; cd " + shellQuoted(mountPoint.root) +
                        "; RESULTS=" + shellQuoted(results.root) + "; set +e\n";
    std::vector<std::string> command = namespaceWay().unshare;
    if (command.empty()) return {127, "", privateDriveRefusal()};
    for (const char* word : {"/bin/sh", "-c"}) command.emplace_back(word);
    command.push_back(setup + script);
    // The qualifier picks the free function; plain run would be this method.
    return ::run(command, options);
}
