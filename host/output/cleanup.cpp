/*
 * Keeps a fixed table of paths and one child pid in static storage, so the signal handler can
 * clean up without allocating. Registering takes a free slot and unregistering frees it; the
 * handler reads the same slots when a signal arrives. The first registration installs the handler,
 * so setting a child alone does not arm it.
 */
#include "host/output/cleanup.h"

#include <cerrno>
#include <cstring>

#include <sys/wait.h>
#include <unistd.h>

namespace host {

namespace {

constexpr int MAX_PENDING = 16;
constexpr std::size_t PENDING_PATH = 4096;
constexpr sig_atomic_t PENDING_FREE = 0, PENDING_FILE = 1, PENDING_FOLDER = 2;
char pending_path[MAX_PENDING][PENDING_PATH];
volatile sig_atomic_t pending_state[MAX_PENDING];
volatile sig_atomic_t pending_child = 0;

const int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_pending_and_reraise(int sig)
{
    const pid_t child = static_cast<pid_t>(pending_child);
    if (child > 0) {
        kill(child, SIGKILL);
        // The child must be gone before the removal starts, or it could still write to those
        // files; a wait cut short by a signal is retried.
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    // Files go in the first pass because rmdir() removes only an empty folder.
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
    // The signal is blocked while its own handler runs, so the raised one stays pending and takes
    // its default action on return.
    signal(sig, SIG_DFL);
    raise(sig);
}

void install_handler_once()
{
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    for (int sig : CLEANUP_SIGNALS) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction sa {};
        sa.sa_handler = remove_pending_and_reraise;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}

}  // namespace

int register_pending(const std::string& path, pending_kind kind)
{
    install_handler_once();
    if (path.size() >= PENDING_PATH) {
        return -1;
    }
    for (int i = 0; i < MAX_PENDING; ++i) {
        if (pending_state[i] == PENDING_FREE) {
            // The path goes in before the state, since the handler reads a path only where the
            // state is not free.
            std::memcpy(pending_path[i], path.c_str(), path.size() + 1);
            pending_state[i] = kind == pending_kind::file ? PENDING_FILE : PENDING_FOLDER;
            return i;
        }
    }
    return -1;
}

void unregister_pending(int slot)
{
    if (slot >= 0) {
        pending_state[slot] = PENDING_FREE;
    }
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
    sigprocmask(SIG_SETMASK, &old_, nullptr);
}

void reset_cleanup_signals()
{
    // A forked child inherits the handler and a copy of the table, so a signal before exec would
    // make it remove its parent's files.
    for (int sig : CLEANUP_SIGNALS) {
        signal(sig, SIG_DFL);
    }
}

}  // namespace host
