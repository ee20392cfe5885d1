// Files to remove should a signal end the process: the named temporary
// files of outputs on file systems without unnamed temporary files.
//
// The first registration installs one handler for every signal whose
// default action ends the process and that can be caught (SIGHUP, SIGINT,
// SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV,
// SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
// SIGSYS), except those ignored when it is installed. The handler removes
// every registered file, then hands the signal on: to the handler that was
// there before, or to the default action, so that the process still ends
// by that signal. Paths must be absolute: the working directory may have
// changed by then.
#pragma once

#include <string>

namespace host {

// Returns a slot for release_on_signal; throws std::runtime_error if the
// path is not absolute, too long, or the table is full.
int remove_on_signal(const std::string& absolute_path);

// The file is no longer removed on a signal (it was renamed into place or
// removed).
void release_on_signal(int slot);

// Removes every registered file now. Async-signal-safe: for a handler that
// ends the process itself (a crash of the block during a run).
void remove_registered_files() noexcept;

}  // namespace host
