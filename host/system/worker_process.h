// A part of the program run in a child process of its own (the worker),
// watched by the process that started it (the supervisor).
//
// The worker runs in a process group of its own, with standard input from
// /dev/null and standard output and error into one pipe that the supervisor
// reads (relay(): passed on to the supervisor's standard error, at most
// RELAY_BYTES of it); it may be given limits of address space and CPU time.
// It says what it has to say through a second pipe, its report channel
// (the descriptor handed to its body). The supervisor becomes the reaper of
// every process the worker leaves behind: when the worker has ended, every
// process still there from it (in its group, or a child handed on to the
// supervisor) is killed and counted, so that nothing of the worker lives on
// once its end is known.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace host {

struct worker_limits {
    std::uint64_t address_space_bytes = 0;  // 0: none
    std::uint64_t cpu_seconds = 0;          // 0: none
};

// How the worker ended.
struct worker_end {
    bool exited = false;     // with exit_status; otherwise by term_signal
    int exit_status = 0;
    int term_signal = 0;
    long max_rss_kib = 0;    // its largest resident size
    std::size_t left_behind = 0;  // other processes of it that were still there (killed)
    std::string report;      // everything it wrote to its report channel
};

// A page of memory both processes see, zeroed.
class shared_page {
public:
    explicit shared_page(std::size_t bytes);  // throws std::runtime_error
    ~shared_page();
    shared_page(const shared_page&) = delete;
    shared_page& operator=(const shared_page&) = delete;
    void* get() const { return page_; }

private:
    void* page_;
    std::size_t bytes_;
};

class worker_process {
public:
    static constexpr std::size_t RELAY_BYTES = 1u << 20;

    // Forks. The child calls body(report_fd) and ends with _exit(its
    // result); destructors of the parent's objects never run in it. The
    // report channel is closed on exec. Throws std::runtime_error.
    worker_process(const worker_limits& limits, const std::function<int(int report_fd)>& body);
    ~worker_process();  // kills what is left of the worker
    worker_process(const worker_process&) = delete;
    worker_process& operator=(const worker_process&) = delete;

    pid_t pid() const { return pid_; }
    // What it has written to its report channel so far.
    const std::string& report() const { return report_; }

    // Waits up to timeout_ms for the worker to end, reading its report
    // channel and relaying its output meanwhile; true once it has ended.
    bool watch(int timeout_ms);
    // Asks the worker and its process group to end (SIGTERM): it removes
    // what it made and ends by that signal, unless something keeps it.
    void ask_to_end();
    // Stops the worker and its process group (SIGKILL).
    void kill_now();
    // Once watch() said so: how it ended (the report and output read to
    // their end, every process left of it killed and counted).
    worker_end finish();

private:
    void read_channels(bool until_end);
    void relay(const char* data, std::size_t size);
    std::size_t kill_left_behind();

    pid_t pid_ = -1;
    int report_fd_ = -1;
    int output_fd_ = -1;
    int pidfd_ = -1;
    bool ended_ = false;
    bool report_end_ = false;
    bool output_end_ = false;
    int status_ = 0;
    long max_rss_kib_ = 0;
    std::size_t relayed_ = 0;
    std::size_t dropped_ = 0;
    std::string report_;
};

}  // namespace host
