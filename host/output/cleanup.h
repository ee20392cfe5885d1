// What an interrupted converter_sim removes before it goes.
//
// Temporary files not yet published, temporary folders and a running child
// (gnuplot) are registered here. The handler of SIGINT, SIGTERM and SIGHUP
// stops the child first (so that it writes nothing more), removes the
// files, then the folders, and lets the signal take its usual course. A
// signal that was ignored when the first entry was registered stays ignored.
#pragma once

#include <csignal>
#include <string>

namespace host {

enum class pending_kind { file, folder };

// A slot for unregister_pending(), or -1 when the path could not be kept (too
// long, or too many entries): it is then not removed on a signal.
int register_pending(const std::string& path, pending_kind kind);
void unregister_pending(int slot);

// The child process the handler stops (0: none).
void set_pending_child(pid_t pid);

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

// In a freshly forked child: the handled signals back to their defaults.
void reset_cleanup_signals();

}  // namespace host
