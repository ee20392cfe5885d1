// Runs a program as a hostile case needs it: in a folder of its own, with
// its own HOME and TMPDIR there, standard output into a file or into a pipe
// whose reader has gone, a time limit (a hang is a result, not a stuck
// test), and optionally a signal sent once the run has begun. A snapshot of
// the folder before and after shows every file the run made, changed or
// removed.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/child_process.h"

namespace testing_support {

struct hostile_options {
    std::filesystem::path cwd;                              // and HOME; TMPDIR is cwd/tmp
    std::vector<std::pair<std::string, std::string>> env;   // more variables
    bool stdout_closed_pipe = false;                        // stdout: a pipe whose reader has gone
    int timeout_ms = 60000;                                 // then SIGKILL, and timed_out
    int signal = 0;                                         // sent when `started` says so (or after signal_after_us)
    long signal_after_us = 0;
    std::function<bool()> started;                          // polled every 5 ms until it is true
    rlim_t file_size_limit = 0;                             // RLIMIT_FSIZE (SIGXFSZ ignored: a write fails with EFBIG, as on a full disk); 0: none
};

struct hostile_result {
    int exit_code = -1;  // -1 when a signal ended it
    int term_signal = 0;
    bool timed_out = false;
    std::string out, err;
};

inline hostile_result run_hostile(const std::string& exe, const std::vector<std::string>& args,
                                  const std::filesystem::path& capture, const hostile_options& o)
{
    const std::string out_file = (capture / "stdout.txt").string();
    const std::string err_file = (capture / "stderr.txt").string();
    int pipe_fds[2] = {-1, -1};
    int stdin_fds[2] = {-1, -1};
    if ((o.stdout_closed_pipe && ::pipe(pipe_fds) != 0) || ::pipe(stdin_fds) != 0) {
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = o.stdout_closed_pipe ? pipe_fds[1] : ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (o.stdout_closed_pipe) {
            ::close(pipe_fds[0]);
        }
        const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::close(stdin_fds[1]);  // standard input: at its end at once
        ::dup2(stdin_fds[0], 0);
        ::setenv("HOME", o.cwd.c_str(), 1);
        ::setenv("TMPDIR", (o.cwd / "tmp").c_str(), 1);
        for (const auto& [name, value] : o.env) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        if (!o.cwd.empty() && ::chdir(o.cwd.c_str()) != 0) {
            ::_exit(126);
        }
        const struct rlimit no_core = {0, 0};  // a signal that dumps core leaves no core file in the folder
        ::setrlimit(RLIMIT_CORE, &no_core);
        for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGPIPE, SIGHUP}) {
            ::signal(sig, SIG_DFL);  // as a user's shell gives them
        }
        if (o.file_size_limit > 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            const struct rlimit fsize = {o.file_size_limit, o.file_size_limit};
            ::setrlimit(RLIMIT_FSIZE, &fsize);
        }
        std::vector<std::string> copy = args;
        std::string program = exe;
        std::vector<char*> argv{program.data()};
        for (std::string& a : copy) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    if (o.stdout_closed_pipe) {
        ::close(pipe_fds[0]);  // the reader goes before the program writes
        ::close(pipe_fds[1]);
    }
    ::close(stdin_fds[0]);
    ::close(stdin_fds[1]);
    hostile_result r;
    const auto start = std::chrono::steady_clock::now();
    bool signalled = o.signal == 0;
    int status = 0;
    for (;;) {
        const pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) {
            break;
        }
        const auto us =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
        if (!signalled && us >= o.signal_after_us && (!o.started || o.started())) {
            ::kill(pid, o.signal);
            signalled = true;
        }
        if (us > 1000L * o.timeout_ms) {
            ::kill(pid, SIGKILL);
            r.timed_out = true;
            status = wait_for(pid);
            break;
        }
        // Finely until the signal is sent: its moment may matter to the microsecond.
        std::this_thread::sleep_for(signalled ? std::chrono::microseconds(5000) : std::chrono::microseconds(100));
    }
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.term_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    r.out = slurp(out_file);
    r.err = slurp(err_file);
    std::filesystem::remove(out_file);
    std::filesystem::remove(err_file);
    return r;
}

// Every entry below a folder: its type and mode, and for anything but a
// folder its size, inode and modification time (a folder's own times change
// when a temporary file comes and goes in it).
using tree_snapshot = std::map<std::string, std::string>;

inline tree_snapshot snapshot(const std::filesystem::path& root)
{
    tree_snapshot s;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) {
            continue;
        }
        std::string what = std::to_string(st.st_mode);
        if (!S_ISDIR(st.st_mode)) {
            what += " " + std::to_string(st.st_size) + " " + std::to_string(st.st_ino) + " " +
                    std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        }
        s[it->path().lexically_relative(root).string()] = what;
    }
    return s;
}

// What differs between two snapshots, one line per path ("+ new", "- gone", "~ changed").
inline std::vector<std::string> changes(const tree_snapshot& before, const tree_snapshot& after)
{
    std::vector<std::string> out;
    for (const auto& [path, what] : after) {
        const auto b = before.find(path);
        if (b == before.end()) {
            out.push_back("+ " + path);
        } else if (b->second != what) {
            out.push_back("~ " + path);
        }
    }
    for (const auto& [path, what] : before) {
        if (after.find(path) == after.end()) {
            out.push_back("- " + path);
        }
    }
    return out;
}

}  // namespace testing_support
