/*
 * Tries a block in a forked child, so that a crash, an exit or a hang in its code ends the child
 * and not the caller. The child loads the library, calls the entry once if asked, and writes its
 * progress to a report pipe, while its printed output goes into a second pipe. The parent collects
 * both until they close or the time is up, then judges the wait status together with the last
 * stage reached. A block that passes lets probe_block() return; otherwise a block_load_error
 * carries the reason.
 */
#include "loader/block_probe.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "loader/block_loader.h"
#include "loader/guarded_vectors.h"
#include "loader/library_file_check.h"
#include "loader/signal_name.h"

namespace loader {

namespace {

// What the child reports through its pipe: a stage letter when it starts a
// stage, then on failure a message.
constexpr char STAGE_LOAD = 'L';
constexpr char STAGE_CALL = 'C';
constexpr char STAGE_DONE = 'D';
// Exit codes for the child's own verdicts; judge() turns each into its own message and treats any
// other nonzero code as the library ending the process.
constexpr int EXIT_NOT_LOADABLE = 10;
constexpr int EXIT_NO_ENTRY = 11;
constexpr int EXIT_DAMAGE = 12;

[[noreturn]] void fail(const std::string& path, const std::string& why)
{
    throw block_load_error("cannot load block '" + path + "': " + why);
}

// %.9g drops trailing zeros: a timeout of 2500 ms reads "2.5 s".
std::string seconds(double s)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g s", s);
    return buf;
}

// Writes directly to the descriptor, without buffering, so a stage letter is in the pipe before
// the step that may crash. Partial writes are continued and interrupted ones repeated; on another
// error it gives up silently, as the child has no other channel.
void say(int fd, const std::string& text)
{
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// The child: default signal actions, nothing blocked, no core file; what
// it prints (the dynamic loader's complaints, the block's own output) goes
// to the parent.
[[noreturn]] void child(const std::string& path, const probe_options& o, int report, int said)
{
    // Ignored signals and the mask survive a fork, and so do the parent's handlers. Reset, a fault
    // ends the child by its signal, which judge() can then name. SIGKILL and SIGSTOP cannot be
    // changed.
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) {
            ::signal(sig, SIG_DFL);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const struct rlimit no_core = {0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    ::dup2(said, STDOUT_FILENO);
    ::dup2(said, STDERR_FILENO);

    // Sent before dlopen, which already runs the library's start-up code, so a crash there is put
    // down to loading.
    say(report, std::string(1, STAGE_LOAD));
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        // Follows the stage letter directly in the same pipe; stage_of() separates the two again.
        say(report, why ? why : "unknown reason");
        ::_exit(EXIT_NOT_LOADABLE);
    }
    void* entry = ::dlsym(handle, simuser_export_name());
    if (!entry) {
        ::_exit(EXIT_NO_ENTRY);
    }
    if (o.call_entry) {
        // From here on a crash or a timeout is blamed on the entry instead of the load.
        say(report, std::string(1, STAGE_CALL));
        guarded_vectors v;
        for (int k = 0; k < DQ_INPUT_SLOTS; ++k) {
            v.inputs()[k] = o.inputs[k];
        }
        v.arm();
        reinterpret_cast<simuser_fn>(entry)(o.sim_time, o.time_step, v.inputs(), v.outputs());
        // An empty text counts as a pass. Anything else is completed by judge() to "on a first
        // test call its entry ...", so it has to read as the rest of that sentence.
        const std::string damage = v.damage();
        if (!damage.empty()) {
            say(report, damage);
            ::_exit(EXIT_DAMAGE);
        }
    }
    // judge() wants this letter as well as status 0, so a library that calls exit(0) by itself
    // does not pass. _exit skips the exit handlers and stdio buffers inherited from the parent.
    say(report, std::string(1, STAGE_DONE));
    ::_exit(0);
}

// Reads the child's report and what it printed until it closes both
// (true), the time is up, or poll fails (false; poll_errno then holds the
// error, 0 for the time). Keeps at most SAID_BYTES of what it printed.
constexpr std::size_t SAID_BYTES = 2048;

// Both pipes are polled together, so a child that prints a lot does not stall on a full pipe while
// the parent waits on the other one.
bool read_child(int report_fd, int said_fd, int timeout_ms, std::string& report, std::string& said,
                int& poll_errno)
{
    poll_errno = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    pollfd p[2] = {{report_fd, POLLIN, 0}, {said_fd, POLLIN, 0}};
    std::string* into[2] = {&report, &said};
    while (p[0].fd >= 0 || p[1].fd >= 0) {
        // Recomputed each round against a fixed deadline, so steady output cannot extend the time:
        // with 5000 ms allowed and data after 1200 ms, the next poll gets at most 3800 ms.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        const int r = ::poll(p, 2, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            poll_errno = r < 0 ? errno : 0;
            return false;
        }
        for (int k = 0; k < 2; ++k) {
            if (p[k].fd < 0 || p[k].revents == 0) {
                continue;
            }
            char buf[512];
            const ssize_t n = ::read(p[k].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                p[k].fd = -1;  // closed: poll skips negative descriptors
                continue;
            }
            // Bytes past the cap are read and dropped, which keeps the pipe draining. With 2000
            // bytes held and 512 read, 48 are appended. The cap holds for the report too.
            if (into[k]->size() < SAID_BYTES) {
                into[k]->append(buf, std::min(static_cast<std::size_t>(n), SAID_BYTES - into[k]->size()));
            }
        }
    }
    return true;
}

// What the child printed, quoted for a message.
std::string quoted(std::string said)
{
    while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) {
        said.pop_back();
    }
    // Empty output adds nothing, so callers can append the result unconditionally.
    if (said.empty()) {
        return "";
    }
    std::string out = "; it printed:";
    // Each line is indented under the heading: "a\nb" gives "; it printed:", then "  a" and "  b"
    // on lines of their own.
    std::size_t start = 0;
    while (start < said.size()) {
        std::size_t end = said.find('\n', start);
        end = end == std::string::npos ? said.size() : end;
        out += "\n  " + said.substr(start, end - start);
        start = end + 1;
    }
    return out;
}

// Also reaps the child, so no zombie stays behind.
int wait_child(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// The stage the child reached, and what it said after the stage letters.
char stage_of(const std::string& report, std::string& message)
{
    // Stays 0 if the child ended before its first letter. "LC" gives stage C with an empty
    // message; "L" followed by the loader's text gives stage L and that text.
    char stage = 0;
    std::size_t k = 0;
    while (k < report.size() && (report[k] == STAGE_LOAD || report[k] == STAGE_CALL || report[k] == STAGE_DONE)) {
        stage = report[k++];
    }
    message = report.substr(k);
    return stage;
}

// Signals are judged first, since a killed child has no exit code; then come the child's own
// codes, and last whatever is left. Returning without a throw means the block passed.
void judge(const std::string& path, const probe_options& o, int status, const std::string& report,
           const std::string& said)
{
    std::string message;
    const char stage = stage_of(report, message);
    if (WIFSIGNALED(status)) {
        const std::string sig = signal_name(WTERMSIG(status));
        if (stage == STAGE_CALL) {
            fail(path, "its entry '" + std::string(simuser_export_name()) + "' crashed on a first test call (t = " +
                           seconds(o.sim_time) + ") in a child process, with " + sig + quoted(said));
        }
        fail(path, "loading it crashed a child process with " + sig +
                       ", in the dynamic loader or the library's own start-up code: the file is damaged or not a "
                       "library for this system" + quoted(said));
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == EXIT_NOT_LOADABLE) {
        fail(path, "not a loadable library: " + message);
    }
    if (code == EXIT_NO_ENTRY) {
        fail(path, std::string("the library does not export '") + simuser_export_name() + "'");
    }
    if (code == EXIT_DAMAGE) {
        fail(path, "on a first test call its entry " + message);
    }
    if (code != 0 || stage != STAGE_DONE) {
        fail(path, "a child process that loaded it ended with status " + std::to_string(code) +
                       ": the dynamic loader or the library's own code ended it" + quoted(said));
    }
}

}  // namespace

void probe_block(const std::string& path, const probe_options& options)
{
    if (options.check_file) {
        check_library_file(path);
    }
    int report_fds[2];
    int said_fds[2];
    if (::pipe2(report_fds, O_CLOEXEC) != 0) {
        fail(path, std::string("cannot start a test load: ") + std::strerror(errno));
    }
    if (::pipe2(said_fds, O_CLOEXEC) != 0) {
        // Saved because the closes may change errno.
        const int e = errno;
        ::close(report_fds[0]);
        ::close(report_fds[1]);
        fail(path, std::string("cannot start a test load: ") + std::strerror(e));
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report_fds[0]);
        ::close(said_fds[0]);
        // Does not return: the child leaves through _exit, so everything below runs in the parent
        // alone.
        child(path, options, report_fds[1], said_fds[1]);
    }
    // Saved before the closes. The parent must give up its write ends, or the pipes would never
    // report their end and read_child() would run until the timeout.
    const int fork_errno = errno;
    ::close(report_fds[1]);
    ::close(said_fds[1]);
    if (pid < 0) {
        ::close(report_fds[0]);
        ::close(said_fds[0]);
        fail(path, std::string("cannot start a test load: ") + std::strerror(fork_errno));
    }
    std::string report;
    std::string said;
    int poll_errno = 0;
    const bool ended = read_child(report_fds[0], said_fds[0], options.timeout_ms, report, said, poll_errno);
    ::close(report_fds[0]);
    ::close(said_fds[0]);
    if (!ended) {
        ::kill(pid, SIGKILL);
        // SIGKILL cannot be caught or blocked, so this wait is for a process already on its way
        // out.
        wait_child(pid);
        if (poll_errno != 0) {
            fail(path, std::string("cannot watch its test load: ") + std::strerror(poll_errno));
        }
        std::string message;
        // The partial report still shows how far the child got, which tells a hanging load from a
        // hanging entry.
        const char stage = stage_of(report, message);
        fail(path, std::string(stage == STAGE_CALL ? "a first test call of its entry" : "loading it") +
                       " did not finish within " + seconds(options.timeout_ms / 1000.0) + " in a child process");
    }
    judge(path, options, wait_child(pid), report, said);
}

}  // namespace loader
