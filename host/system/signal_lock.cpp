/*
 * Builds a seccomp filter as a list of BPF instructions and loads it into the kernel, which then
 * runs it on each system call of the process. The filter lets a call through unless it comes from
 * another architecture or is an rt_sigaction that gives a listed signal a new handler. Jumps count
 * the instructions to skip, so adding or moving one means recounting the jumps across it.
 */
#include "host/system/signal_lock.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <vector>

namespace host {

namespace {

#if defined(__x86_64__)
constexpr unsigned NATIVE_ARCH = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned NATIVE_ARCH = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned NATIVE_ARCH = 0;
#endif

constexpr unsigned ARG_LOW = 0, ARG_HIGH = 4;  // the words of an argument, little-endian

sock_filter load(std::size_t offset)
{
    return BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<unsigned>(offset));
}

sock_filter jump_if(unsigned value, unsigned char if_true, unsigned char if_false)
{
    return BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, if_true, if_false);
}

sock_filter give(unsigned action)
{
    return BPF_STMT(BPF_RET | BPF_K, action);
}

// Arguments are 8 bytes each and start at offset 16, so the high word of argument 1 lies at 16 + 8
// + 4 = 28.
std::size_t argument(int k, unsigned word)
{
    return offsetof(seccomp_data, args) + 8 * static_cast<std::size_t>(k) + word;
}

}  // namespace

bool lock_signal_handlers(const int* signals, int count)
{
    if (NATIVE_ARCH == 0 || count <= 0 || count > 32) {
        return false;
    }
    const unsigned allow = SECCOMP_RET_ALLOW;
    const unsigned refuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
    const auto n = static_cast<unsigned char>(count);
    std::vector<sock_filter> f = {
        load(offsetof(seccomp_data, arch)),
        jump_if(NATIVE_ARCH, 1, 0),
        give(refuse),  // another ABI
        load(offsetof(seccomp_data, nr)),
        jump_if(SYS_rt_sigaction, 1, 0),
        give(allow),
        load(argument(0, ARG_LOW)),
    };
    for (int k = 0; k < count; ++k) {  // a locked signal: on to its new handler
        // A match skips the remaining comparisons and the allow after them: with three signals the
        // first skips 3 instructions, the last skips 1.
        f.push_back(jump_if(static_cast<unsigned>(signals[k]), static_cast<unsigned char>(n - k), 0));
    }
    f.push_back(give(allow));
    // A new handler given (its pointer not null): refused.
    f.push_back(load(argument(1, ARG_LOW)));
    // BPF loads 32 bits at a time, so the pointer is tested in halves: a nonzero low word jumps
    // straight to the refusal, a zero one goes on to the high word.
    f.push_back(jump_if(0, 0, 2));
    f.push_back(load(argument(1, ARG_HIGH)));
    f.push_back(jump_if(0, 1, 0));
    f.push_back(give(refuse));
    f.push_back(give(allow));
    const sock_fprog prog = {static_cast<unsigned short>(f.size()), f.data()};
    // Without this the kernel accepts a filter only from a privileged process.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        return false;
    }
    return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog, 0, 0) == 0;
}

}  // namespace host
