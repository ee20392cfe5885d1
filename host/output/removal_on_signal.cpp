/*
 * Keeps a fixed table of absolute paths that a signal handler unlinks before the process ends.
 * Registration installs the handlers on first use, copies the path into a free slot and then marks
 * the slot; the handler walks the marked slots and passes the signal to the disposition saved at
 * installation. The table is static storage, so the handler needs neither heap nor lock.
 */
#include "host/output/removal_on_signal.h"

#include <csignal>
#include <cstring>
#include <stdexcept>

#include <signal.h>
#include <unistd.h>

namespace host {

namespace {

constexpr int SLOTS = 32;
// Counts the terminating null, so the longest path accepted has 4095 characters.
constexpr std::size_t PATH_BYTES = 4096;

char paths[SLOTS][PATH_BYTES];
volatile sig_atomic_t in_use[SLOTS];

const int SIGNALS[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
                       SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS};
constexpr int SIGNAL_COUNT = sizeof SIGNALS / sizeof SIGNALS[0];
struct sigaction previous[SIGNAL_COUNT];

extern "C" void remove_and_pass_on(int sig, siginfo_t* info, void* context)
{
    remove_registered_files();
    for (int k = 0; k < SIGNAL_COUNT; ++k) {
        if (SIGNALS[k] != sig) {
            continue;
        }
        const struct sigaction& old = previous[k];
        if (old.sa_flags & SA_SIGINFO) {
            old.sa_sigaction(sig, info, context);
            return;
        }
        // SIG_DFL and SIG_IGN are constants, not functions to call. They fall through to the end,
        // where the default action is restored and the signal raised again; it stays blocked until
        // this handler returns, and then takes effect.
        if (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN) {
            old.sa_handler(sig);
            return;
        }
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void install_once()
{
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    for (int k = 0; k < SIGNAL_COUNT; ++k) {
        struct sigaction now {};
        sigaction(SIGNALS[k], nullptr, &now);
        // Saved before the new handler goes in, because the handler reads this entry.
        previous[k] = now;
        if (!(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN) {
            continue;  // a signal that was ignored stays ignored
        }
        struct sigaction sa {};
        sa.sa_sigaction = remove_and_pass_on;
        sa.sa_flags = SA_SIGINFO;
        sigfillset(&sa.sa_mask);
        sigaction(SIGNALS[k], &sa, nullptr);
    }
}

}  // namespace

int remove_on_signal(const std::string& absolute_path)
{
    if (absolute_path.empty() || absolute_path[0] != '/' || absolute_path.size() >= PATH_BYTES) {
        throw std::runtime_error("cannot register '" + absolute_path + "' for removal: not a short absolute path");
    }
    install_once();
    for (int i = 0; i < SLOTS; ++i) {
        if (!in_use[i]) {
            // The path goes in before the flag, as the flag is what makes the handler look at the
            // slot.
            std::memcpy(paths[i], absolute_path.c_str(), absolute_path.size() + 1);
            in_use[i] = 1;
            return i;
        }
    }
    throw std::runtime_error("cannot register '" + absolute_path + "' for removal: too many temporary files");
}

void remove_registered_files() noexcept
{
    for (int i = 0; i < SLOTS; ++i) {
        if (in_use[i]) {
            ::unlink(paths[i]);
        }
    }
}

void release_on_signal(int slot)
{
    // A slot such as -1 is ignored. Clearing the flag is enough to free a slot; the old text stays
    // until it is overwritten.
    if (slot >= 0 && slot < SLOTS) {
        in_use[slot] = 0;
    }
}

}  // namespace host
