// The name of a signal as a user looks it up ("SIGBUS"), and what it means.
#pragma once

#include <csignal>
#include <string>

namespace loader {

// Looks the number up by the platform's own macros, since signal numbers differ between
// architectures. SIGBUS gives "SIGBUS (bus error)"; a number not in the table, say 99, gives
// "signal 99", so the result is never empty. It builds std::string objects, which may allocate, so
// it must not be called from inside a signal handler.
inline std::string signal_name(int sig)
{
    const struct {
        int sig;
        const char* name;
        const char* meaning;
    } names[] = {
        {SIGSEGV, "SIGSEGV", "invalid memory access"}, {SIGBUS, "SIGBUS", "bus error"},
        {SIGABRT, "SIGABRT", "abort"},                  {SIGFPE, "SIGFPE", "arithmetic exception"},
        {SIGILL, "SIGILL", "illegal instruction"},      {SIGTRAP, "SIGTRAP", "trap"},
        {SIGSYS, "SIGSYS", "bad system call"},          {SIGKILL, "SIGKILL", "killed"},
        {SIGTERM, "SIGTERM", "terminated"},             {SIGINT, "SIGINT", "interrupted"},
        {SIGQUIT, "SIGQUIT", "quit"},                   {SIGHUP, "SIGHUP", "hang-up"},
        {SIGPIPE, "SIGPIPE", "broken pipe"},            {SIGXCPU, "SIGXCPU", "CPU time limit"},
        {SIGXFSZ, "SIGXFSZ", "file size limit"},        {SIGALRM, "SIGALRM", "alarm"},
    };
    for (const auto& n : names) {
        if (n.sig == sig) {
            return std::string(n.name) + " (" + n.meaning + ")";
        }
    }
    return "signal " + std::to_string(sig);
}

}  // namespace loader
