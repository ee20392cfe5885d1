/*
 * Runs a function in a forked worker with its own process group and resource limits, and collects
 * what it sends through two pipes. The owner calls watch() until it returns true, may call
 * ask_to_end() or kill_now() meanwhile, and then calls finish(), which relies on the status
 * watch() stored. Report bytes gather in report_, while the worker's standard output and error are
 * relayed to this process's standard error up to RELAY_BYTES. The destructor kills and reaps a
 * worker not yet seen to end.
 */
#include "host/system/worker_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "host/system/cleanup.h"

namespace host {

namespace {

constexpr int DRAIN_MS = 2000;  // for the last bytes once every writer has gone

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void set_limit(int resource, rlim_t soft, rlim_t hard)
{
    const struct rlimit l = {soft, hard};
    ::setrlimit(resource, &l);
}

// In the new child: everything the supervisor holds is its, not the child's.
void become_worker(const worker_limits& limits, int output_fd, pid_t supervisor)
{
    // The cleanup signals are still blocked here, so the inherited handler cannot act on the
    // supervisor's entries before they are forgotten.
    forget_pending();
    // Should the supervisor end, by whatever signal, the worker is asked to
    // end too (and removes what it made).
    ::prctl(PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0);
    // A supervisor that died before the prctl() above would never trigger its signal; a changed
    // parent id reveals that case.
    if (::getppid() != supervisor) {
        ::_exit(1);
    }
    ::setpgid(0, 0);
    const int null_in = ::open("/dev/null", O_RDONLY);
    if (null_in >= 0) {
        ::dup2(null_in, STDIN_FILENO);
        ::close(null_in);
    }
    ::dup2(output_fd, STDOUT_FILENO);
    ::dup2(output_fd, STDERR_FILENO);
    ::close(output_fd);
    if (limits.address_space_bytes) {
        set_limit(RLIMIT_AS, limits.address_space_bytes, limits.address_space_bytes);
    }
    if (limits.cpu_seconds) {
        // A limit of 10 brings SIGXCPU after 10 seconds of processor time, which the worker can
        // still handle, and SIGKILL after 11.
        set_limit(RLIMIT_CPU, limits.cpu_seconds, limits.cpu_seconds + 1);
    }
}

int open_pidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    // The descriptor becomes readable when the process ends, which lets watch() wait for the end
    // and for data in one poll().
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// The supervisor's children now, as the kernel lists them (empty where it
// cannot).
std::set<pid_t> children_now()
{
    std::set<pid_t> out;
    std::ifstream in("/proc/self/task/" + std::to_string(::getpid()) + "/children");
    pid_t p;
    while (in >> p) {
        out.insert(p);
    }
    return out;
}

}  // namespace

shared_page::shared_page(std::size_t bytes) : bytes_(bytes)
{
    // A shared mapping stays the same memory across fork(), so each side sees the other's writes,
    // provided the page is made before the worker starts.
    page_ = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page_ == MAP_FAILED) {
        fail("cannot map a page for the worker");
    }
}

shared_page::~shared_page()
{
    ::munmap(page_, bytes_);
}

worker_process::worker_process(const worker_limits& limits, const std::function<int(int report_fd)>& body)
{
    int report[2], output[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        fail("cannot make a pipe for the worker");
    }
    if (::pipe2(output, O_CLOEXEC) != 0) {
        // close() may change errno, from which fail() takes the reason.
        const int e = errno;
        ::close(report[0]);
        ::close(report[1]);
        errno = e;
        fail("cannot make a pipe for the worker");
    }
    // Whatever the worker leaves behind is handed to this process, not to init.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    cleanup_signals_blocked blocked;  // started and registered as one step
    const pid_t supervisor = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) {
        const int e = errno;
        for (int fd : {report[0], report[1], output[0], output[1]}) {
            ::close(fd);
        }
        errno = e;
        fail("cannot start the worker process");
    }
    if (pid_ == 0) {
        ::close(report[0]);
        ::close(output[0]);
        become_worker(limits, output[1], supervisor);
        blocked.restore();
        int code = 1;
        // An exception must not unwind into the supervisor's code copied by the fork. _exit() then
        // skips exit handlers and stdio buffers inherited from the supervisor.
        try {
            code = body(report[1]);
        } catch (...) {
            code = 1;
        }
        ::_exit(code);
    }
    ::setpgid(pid_, pid_);  // also here: whichever comes first
    set_pending_worker(pid_);
    blocked.restore();
    ::close(report[1]);
    ::close(output[1]);
    // The supervisor's copies of the write ends are closed by now; otherwise a read would never
    // report the end.
    report_fd_ = report[0];
    output_fd_ = output[0];
    ::fcntl(report_fd_, F_SETFL, O_NONBLOCK);
    ::fcntl(output_fd_, F_SETFL, O_NONBLOCK);
    pidfd_ = open_pidfd(pid_);
}

worker_process::~worker_process()
{
    if (!ended_ && pid_ > 0) {
        kill_now();
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        kill_left_behind();
    }
    set_pending_worker(0);
    for (int fd : {report_fd_, output_fd_, pidfd_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void worker_process::ask_to_end()
{
    if (pid_ > 0) {
        ::kill(-pid_, SIGTERM);
        ::kill(pid_, SIGTERM);
    }
}

void worker_process::kill_now()
{
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
    }
}

void worker_process::relay(const char* data, std::size_t size)
{
    // With 100 bytes of room left, a piece of 300 has 100 relayed and adds 200 to dropped_.
    const std::size_t room = relayed_ < RELAY_BYTES ? RELAY_BYTES - relayed_ : 0;
    const std::size_t n = size < room ? size : room;
    std::size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(STDERR_FILENO, data + done, n - done);
        if (w <= 0 && errno != EINTR) {
            break;  // standard error gone: the rest is dropped
        }
        done += w > 0 ? static_cast<std::size_t>(w) : 0;
    }
    relayed_ += n;
    dropped_ += size - n;
}

// Reads what is there; marks a channel at its end when its writers have gone.
void worker_process::read_channels(bool until_end)
{
    char buf[1 << 14];
    const auto read_one = [&](int fd, bool& at_end, bool to_report) {
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                if (to_report) {
                    report_.append(buf, static_cast<std::size_t>(n));
                } else {
                    relay(buf, static_cast<std::size_t>(n));
                }
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // EAGAIN means empty for now. Zero bytes means that the last writer has gone, and
            // other errors count as the end too, so that a broken channel is not polled again.
            at_end = n == 0 || errno != EAGAIN;
            return;
        }
    };
    // At most 200 rounds, each waiting up to 10 ms, so a process still holding a pipe open cannot
    // hang the caller. Without until_end the first round returns.
    for (int r = 0; r < DRAIN_MS / 10; ++r) {
        if (!report_end_) {
            read_one(report_fd_, report_end_, true);
        }
        if (!output_end_) {
            read_one(output_fd_, output_end_, false);
        }
        if (!until_end || (report_end_ && output_end_)) {
            return;
        }
        // poll() skips a negative descriptor; a channel at its end would otherwise wake it at once
        // every time.
        pollfd p[2] = {{report_end_ ? -1 : report_fd_, POLLIN, 0}, {output_end_ ? -1 : output_fd_, POLLIN, 0}};
        ::poll(p, 2, 10);
    }
}

bool worker_process::watch(int timeout_ms)
{
    if (ended_) {
        return true;
    }
    pollfd p[3] = {{report_end_ ? -1 : report_fd_, POLLIN, 0},
                   {output_end_ ? -1 : output_fd_, POLLIN, 0},
                   {pidfd_, POLLIN, 0}};
    // Without a pidfd nothing announces the worker's end, so the wait is cut short: 500 becomes
    // 10, 3 stays 3. The caller may therefore get false before its timeout is over.
    const int wait_ms = pidfd_ >= 0 ? timeout_ms : (timeout_ms < 10 ? timeout_ms : 10);
    ::poll(p, 3, wait_ms);
    read_channels(false);
    // Zeroed because waitid() also returns 0 when the worker is still running; si_pid then tells
    // the two cases apart.
    siginfo_t info{};
    // Whether it has ended, without reaping it yet: its group is stopped
    // first, while its number cannot be anyone else's.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid_) {
        return false;
    }
    ::kill(-pid_, SIGKILL);
    struct rusage ru {};
    while (::wait4(pid_, &status_, 0, &ru) < 0 && errno == EINTR) {
    }
    max_rss_kib_ = ru.ru_maxrss;
    ended_ = true;
    return true;
}

// Kills and reaps in rounds: when a child dies, its own children pass to this process as their
// subreaper and show up in the next round. It takes every child found, not just the worker's
// descendants, so the supervisor must have no other child it wants to keep. The set counts each
// process id once.
std::size_t worker_process::kill_left_behind()
{
    std::set<pid_t> seen;
    for (int round = 0; round < 100; ++round) {
        const std::set<pid_t> now = children_now();
        for (pid_t p : now) {
            ::kill(p, SIGKILL);
            seen.insert(p);
        }
        pid_t p;
        bool reaped = false;
        // If children were listed, it waits for one death and then lists again; if none were, it
        // collects what has already ended without blocking.
        while ((p = ::waitpid(-1, nullptr, now.empty() ? WNOHANG : 0)) > 0) {
            seen.insert(p);
            reaped = true;
            if (!now.empty()) {
                break;
            }
        }
        if (now.empty() && !reaped) {
            break;
        }
    }
    return seen.size();
}

worker_end worker_process::finish()
{
    worker_end e;
    // Comes before the draining, since a surviving descendant could hold the pipes open and use up
    // the whole drain time.
    e.left_behind = kill_left_behind();
    // The worker is reaped and its number may be reused, so the signal handler must no longer send
    // to it.
    set_pending_worker(0);
    read_channels(true);
    e.exited = WIFEXITED(status_);
    // Also 0 after a death by signal, so exited has to be checked first: SIGKILL gives exited
    // false and term_signal 9.
    e.exit_status = e.exited ? WEXITSTATUS(status_) : 0;
    e.term_signal = WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
    e.max_rss_kib = max_rss_kib_;
    e.report = report_;
    if (dropped_ > 0) {
        const std::string note = "\nconverter_sim: warning: " + std::to_string(dropped_) +
                                 " more bytes of what the run printed were dropped\n";
        [[maybe_unused]] const ssize_t w = ::write(STDERR_FILENO, note.data(), note.size());
    }
    return e;
}

}  // namespace host
