// refusing CALL[,CALL...] PROGRAM [ARGUMENT...]: runs the program under a seccomp filter that
// refuses the named system calls with EPERM, as a container's default filter refuses calls it
// does not know. The calls it can name: close_range, unshare.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

struct Call {
    const char* name;
    long number;
};
constexpr Call calls[] = {{"close_range", SYS_close_range}, {"unshare", SYS_unshare}};

#if defined(__x86_64__)
constexpr unsigned architecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned architecture = AUDIT_ARCH_AARCH64;
#endif

}  // namespace

int main(int argumentCount, char** arguments)
{
    if (argumentCount < 3) {
        std::fprintf(stderr, "usage: refusing CALL[,CALL...] PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    std::vector<long> refused;
    std::string names = arguments[1];
    for (std::size_t start = 0; start <= names.size();) {
        std::size_t end = names.find(',', start);
        if (end == std::string::npos) end = names.size();
        std::string name = names.substr(start, end - start);
        bool known = false;
        for (const Call& call : calls)
            if (name == call.name) {
                refused.push_back(call.number);
                known = true;
            }
        if (!known) {
            std::fprintf(stderr, "refusing: no such call here: %s\n", name.c_str());
            return 2;
        }
        start = end + 1;
    }
    // Another architecture's calls are let through: the filter speaks of this one's numbers.
    std::vector<sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, architecture, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    for (long number : refused) {
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, unsigned(number), 0, 1));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog program {static_cast<unsigned short>(filter.size()), filter.data()};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::perror("refusing: the filter");
        return 2;
    }
    ::execvp(arguments[2], arguments + 2);
    std::perror("refusing: exec");
    return 127;
}
