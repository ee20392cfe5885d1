/*
 * Keeps paths and process ids in fixed static storage, so that a signal handler can work through
 * them without allocating memory. Ordinary code copies a path and then marks its slot; the handler
 * stops the worker, then the child, unlinks files, removes folders, and passes the signal to the
 * disposition saved for it. Registering a path or a worker installs the handler, while
 * set_pending_child() does not, so a child needs an earlier installation. A forked process that
 * lives on calls forget_pending() before it registers anything of its own.
 */
#include "host/system/cleanup.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace host {

namespace {

constexpr int MAX_PENDING = 32;
constexpr std::size_t PENDING_PATH = 4096;
constexpr sig_atomic_t PENDING_FREE = 0, PENDING_FILE = 1, PENDING_FOLDER = 2;
char pending_path[MAX_PENDING][PENDING_PATH];
// Static storage starts at zero, which is PENDING_FREE, so no slot needs setting up; a path is
// read only while its state says it is taken.
volatile sig_atomic_t pending_state[MAX_PENDING];
volatile sig_atomic_t pending_child = 0;
volatile sig_atomic_t pending_worker = 0;
locked_signal_fn locked_report = nullptr;
bool installed = false;
constexpr long WORKER_GRACE_MS = 2000;  // for a worker to remove its own files

const int CLEANUP_SIGNALS[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
                               SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS};
constexpr int SIGNAL_COUNT = sizeof CLEANUP_SIGNALS / sizeof CLEANUP_SIGNALS[0];
struct sigaction previous[SIGNAL_COUNT];

extern "C" void remove_pending_and_pass_on(int sig, siginfo_t* info, void* context)
{
    remove_pending_now();
    int k = 0;
    while (k < SIGNAL_COUNT && CLEANUP_SIGNALS[k] != sig) {
        ++k;
    }
    pass_signal_on(k < SIGNAL_COUNT ? &previous[k] : nullptr, sig, info, context);
}

void install_handler_once()
{
    if (installed) {
        return;
    }
    installed = true;
    for (int k = 0; k < SIGNAL_COUNT; ++k) {
        struct sigaction now {};
        sigaction(CLEANUP_SIGNALS[k], nullptr, &now);
        previous[k] = now;
        if (!(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN) {
            continue;  // a signal that was ignored stays ignored
        }
        struct sigaction sa {};
        sa.sa_sigaction = remove_pending_and_pass_on;
        sa.sa_flags = SA_SIGINFO;
        // With the other signals blocked while the handler runs, a second SIGTERM or SIGINT waits
        // instead of interrupting a removal half done.
        sigfillset(&sa.sa_mask);
        sigaction(CLEANUP_SIGNALS[k], &sa, nullptr);
    }
}

}  // namespace

void pass_signal_on(const struct sigaction* before, int sig, siginfo_t* info, void* context) noexcept
{
    if (before && (before->sa_flags & SA_SIGINFO)) {
        before->sa_sigaction(sig, info, context);
        return;
    }
    if (before && before->sa_handler != SIG_DFL && before->sa_handler != SIG_IGN) {
        before->sa_handler(sig);
        return;
    }
    // The signal is normally blocked while its own handler runs, so the raise below stays pending
    // until the return and the parent sees a death by that signal. If the default cannot be set,
    // SIGTERM (15), for instance, ends as exit status 143.
    if (signal(sig, SIG_DFL) == SIG_ERR) {
        if (locked_report) {
            locked_report(sig);
        }
        _exit(128 + sig);
    }
    raise(sig);  // delivered when the handler returns
}

namespace {

// A worker is asked to end (SIGTERM, to its group), so that it removes what
// it has made, and killed if it has not ended within WORKER_GRACE_MS.
void stop_worker() noexcept
{
    const pid_t worker = static_cast<pid_t>(pending_worker);
    if (worker <= 0) {
        return;
    }
    kill(-worker, SIGTERM);
    kill(worker, SIGTERM);
    const struct timespec tick = {0, 1000000};
    long waited = 0;
    // waitpid() gives 0 while the worker runs, and its id or -1 once there is nothing to wait for;
    // 2000 turns of 1 ms make the two seconds.
    while (waitpid(worker, nullptr, WNOHANG) == 0 && waited++ < WORKER_GRACE_MS) {
        nanosleep(&tick, nullptr);
    }
    kill(-worker, SIGKILL);
    kill(worker, SIGKILL);
    while (waitpid(worker, nullptr, WNOHANG) == 0) {
        nanosleep(&tick, nullptr);
    }
    pending_worker = 0;
}

}  // namespace

void remove_pending_now() noexcept
{
    stop_worker();
    const pid_t child = static_cast<pid_t>(pending_child);
    if (child > 0) {
        kill(child, SIGKILL);
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        pending_child = 0;
    }
    // Two passes, because rmdir() needs an empty folder: temp_dir registers its folder before its
    // files, so slot order alone could try the folder first.
    for (sig_atomic_t state : {PENDING_FILE, PENDING_FOLDER}) {
        for (int i = 0; i < MAX_PENDING; ++i) {
            if (pending_state[i] == state) {
                if (state == PENDING_FILE) {
                    unlink(pending_path[i]);
                } else {
                    rmdir(pending_path[i]);
                }
            }
        }
    }
}

int register_pending(const std::string& path, pending_kind kind)
{
    install_handler_once();
    std::error_code ec;
    const std::string absolute = std::filesystem::absolute(path, ec).string();
    // The terminating null must fit too: 4095 bytes are kept, 4096 are refused.
    if (ec || absolute.size() >= PENDING_PATH) {
        return -1;
    }
    for (int i = 0; i < MAX_PENDING; ++i) {
        if (pending_state[i] == PENDING_FREE) {
            std::memcpy(pending_path[i], absolute.c_str(), absolute.size() + 1);
            // The path is whole before the handler can see the slot taken: a
            // volatile store alone does not keep the compiler from moving
            // the copy after it.
            std::atomic_signal_fence(std::memory_order_release);
            pending_state[i] = kind == pending_kind::file ? PENDING_FILE : PENDING_FOLDER;
            return i;
        }
    }
    return -1;
}

void unregister_pending(int slot)
{
    // The -1 of a failed registration is ignored, so a caller may hand back its slot unchecked, as
    // temp_dir does.
    if (slot >= 0 && slot < MAX_PENDING) {
        pending_state[slot] = PENDING_FREE;
    }
}

void set_pending_worker(pid_t pid)
{
    install_handler_once();
    pending_worker = static_cast<sig_atomic_t>(pid);
}

void on_locked_signal(locked_signal_fn report)
{
    locked_report = report;
}

void install_cleanup_handler()
{
    install_handler_once();
}

void forget_pending() noexcept
{
    // Before an installation previous is all zero, and restoring it would turn ignored signals
    // back to the default.
    if (installed) {
        for (int k = 0; k < SIGNAL_COUNT; ++k) {
            sigaction(CLEANUP_SIGNALS[k], &previous[k], nullptr);
        }
    }
    installed = false;
    pending_worker = 0;
    for (int i = 0; i < MAX_PENDING; ++i) {
        pending_state[i] = PENDING_FREE;
    }
    pending_child = 0;
}

void set_pending_child(pid_t pid)
{
    pending_child = static_cast<sig_atomic_t>(pid);
}

cleanup_signals_blocked::cleanup_signals_blocked()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : CLEANUP_SIGNALS) {
        sigaddset(&set, sig);
    }
    sigprocmask(SIG_BLOCK, &set, &old_);
}

void cleanup_signals_blocked::restore()
{
    // May run twice, once early and once from the destructor; both set the same saved mask.
    sigprocmask(SIG_SETMASK, &old_, nullptr);
}

void reset_cleanup_signals()
{
    for (int sig : CLEANUP_SIGNALS) {
        signal(sig, SIG_DFL);
    }
}

}  // namespace host
