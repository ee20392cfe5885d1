// What converter_sim removes before it goes, whatever signal ends it.
//
// Temporary files not yet published, temporary folders and a running child
// (gnuplot) are registered here. On the first registration one handler is
// installed for every signal whose default action ends the process and
// that can be caught (SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT,
// SIGBUS, SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
// SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS), except those ignored at
// that moment, which stay ignored. The handler stops the child first (so
// that it writes nothing more), removes the files, then the folders, and
// hands the signal on: to the handler that was there before, or to the
// default action, so that the process still ends by that signal. Paths are
// kept absolute: the working directory may have changed by then (ngspice's
// start-up changes it for a moment). SIGKILL cannot be caught: outputs
// leave nothing behind it because they have no name until they are
// published (safe_output.h).
#pragma once

#include <csignal>
#include <string>

#include <signal.h>

namespace host {

enum class pending_kind { file, folder };

// A slot for unregister_pending(), or -1 when the path could not be kept (too
// long, or too many entries): it is then not removed on a signal.
int register_pending(const std::string& path, pending_kind kind);
void unregister_pending(int slot);

// The child process the handler stops (0: none).
void set_pending_child(pid_t pid);

// A worker process that leads a process group of its own (0: none): the
// handler asks the group to end (SIGTERM), gives it up to two seconds to
// remove what it made, then kills it (SIGKILL), before anything else.
void set_pending_worker(pid_t pid);

// In a freshly forked child that is to live on its own: forgets every
// registration without removing anything (they are its parent's), and
// gives the signals back the dispositions they had before the handler (an
// ignored one stays ignored); the handler is installed again with the next
// registration.
void forget_pending() noexcept;

// Installs the handler now (once), before any registration.
void install_cleanup_handler();

// Where a signal's default action cannot be restored (its handlers are
// locked, host/system/signal_lock.h), pass_signal_on() calls this (from the
// handler: it must be async-signal-safe), then ends the process with exit
// status 128 + the signal.
using locked_signal_fn = void (*)(int sig) noexcept;
void on_locked_signal(locked_signal_fn report);

// Stops the child and removes everything registered, now. Async-signal-safe:
// for a handler that ends the process itself (a crash of the block).
void remove_pending_now() noexcept;

// From a signal handler: hands the signal on as `before`, the disposition
// installed before the handler, would have taken it - to its handler, or
// (default, ignored, or none given) to the default action, delivered when
// the handler returns.
// Async-signal-safe.
void pass_signal_on(const struct sigaction* before, int sig, siginfo_t* info, void* context) noexcept;

// The signals the handler takes, blocked for one scope, so that a child is
// started and registered as one step.
class cleanup_signals_blocked {
public:
    cleanup_signals_blocked();
    ~cleanup_signals_blocked() { restore(); }
    void restore();
    cleanup_signals_blocked(const cleanup_signals_blocked&) = delete;
    cleanup_signals_blocked& operator=(const cleanup_signals_blocked&) = delete;

private:
    sigset_t old_;
};

// In a freshly forked child: the handled signals, and SIGPIPE, back to their
// defaults.
void reset_cleanup_signals();

}  // namespace host
