// Runs a program as a user would, in a child process, with its standard
// output and error captured in files.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

struct child_options {
    std::filesystem::path cwd;                                // empty: this process's
    std::vector<std::pair<std::string, std::string>> env;     // set on top of this process's
};

struct child_result {
    int status = -1;  // exit code, -1 when killed by a signal
    std::string out, err;
};

inline std::string slurp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Starts exe with args, stdin from /dev/null, stdout and stderr into
// capture/stdout.txt and capture/stderr.txt.
inline pid_t spawn_program(const std::string& exe, const std::vector<std::string>& args,
                           const std::filesystem::path& capture, const child_options& opts = {})
{
    const std::string out_file = (capture / "stdout.txt").string();
    const std::string err_file = (capture / "stderr.txt").string();
    const pid_t pid = fork();
    if (pid == 0) {
        const int o = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = ::open("/dev/null", O_RDONLY);
        dup2(o, 1);
        dup2(e, 2);
        dup2(in, 0);
        for (const auto& [name, value] : opts.env) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) {
            _exit(126);
        }
        signal(SIGTERM, SIG_DFL);  // as a user's shell gives it, whatever the runner ignores
        std::string program = exe;
        std::vector<std::string> copy = args;
        std::vector<char*> argv{program.data()};
        for (std::string& a : copy) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

inline int wait_for(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Runs exe to its end and collects its exit code and output.
inline child_result run_program(const std::string& exe, const std::vector<std::string>& args,
                                const std::filesystem::path& capture, const child_options& opts = {})
{
    const int status = wait_for(spawn_program(exe, args, capture, opts));
    child_result r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(capture / "stdout.txt");
    r.err = slurp(capture / "stderr.txt");
    std::filesystem::remove(capture / "stdout.txt");
    std::filesystem::remove(capture / "stderr.txt");
    return r;
}

}  // namespace testing_support
