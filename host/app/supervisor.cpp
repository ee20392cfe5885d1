/*
 * Runs a prepared run in a worker process and decides what its end means. The worker executes the
 * run, keeps its phase and call marks on a page shared with the supervisor, and sends text,
 * errors, forks and signals as records through a descriptor. The supervisor polls both, stops the
 * worker at the first bound it passes, and then weighs the records, the exit status and the marks.
 * The worker does not publish: the files go in place from the supervisor, and only after every
 * sign of success agrees.
 */
#include "host/app/supervisor.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <new>
#include <stdexcept>
#include <thread>

#include "host/app/worker_report.h"
#include "host/port/block_call_guard.h"
#include "host/port/call_marks.h"
#include "host/system/cleanup.h"
#include "host/config/exit_status.h"
#include "host/system/worker_process.h"
#include "loader/signal_name.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizers map very large shadow regions, which an address space bound would refuse. With this
// set, limits_of() sets no such bound and the out-of-memory message does not mention one.
#define DQ_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define DQ_UNDER_SANITIZER 1
#endif
#endif

namespace host {

namespace {

using clock = std::chrono::steady_clock;

constexpr int WATCH_MS = 50;
constexpr double STOP_GRACE_SECONDS = 1.0;  // for a worker asked to end, before SIGKILL
constexpr int EXIT_FORKED = 125;  // a forked child of the block ends so, at once

// ---- the worker's side ----------------------------------------------------------------

// While the block or ngspice may run (loading and the engine), a fork of
// the worker is reported and the child ends before it does anything else.
volatile std::sig_atomic_t fork_forbidden = 0;
// Global because fork and signal handlers get no context argument. worker_main() sets it before it
// installs them.
int fork_report_fd = -1;

// The page the two processes share: the call marks, and where the first
// fork happened.
struct worker_page {
    // Written by the worker and read by the supervisor while the worker runs, and again after it
    // has ended, when its own memory is gone.
    call_marks marks;
    volatile std::sig_atomic_t forked = 0;
    call_marks at_fork;
};
// Set in worker_main() before the fork handlers are registered, so they do not meet a null
// pointer.
worker_page* shared = nullptr;

// In the forking process, before the fork: where it happens.
extern "C" void on_fork_in_parent()
{
    // Only the first fork is kept. The marks are copied one by one because they move on once the
    // fork returns, and forked is set last, after the copy is whole.
    if (fork_forbidden && !shared->forked) {
        shared->at_fork.in_call = shared->marks.in_call;
        shared->at_fork.phase = shared->marks.phase;
        shared->at_fork.call_time = shared->marks.call_time;
        shared->at_fork.calls = shared->marks.calls;
        shared->forked = 1;
    }
}

extern "C" void on_fork_in_child()
{
    if (fork_forbidden) {
        // The kind and a closing NUL, the same two bytes that watch_state::check() looks for.
        // _exit then ends the child without running exit handlers or flushing buffers copied from
        // the worker.
        const char note[] = {REPORT_FORK, '\0'};
        [[maybe_unused]] const ssize_t w = ::write(fork_report_fd, note, sizeof note);
        ::_exit(EXIT_FORKED);
    }
}

// The signal that ends the worker, as a record: async-signal-safe.
extern "C" void report_signal(int sig) noexcept
{
    // The number is put together by hand, since the printf family may not be used in a signal
    // handler. Signal 11 gives the kind, '1', '1' and NUL, so n is 4; signal 7 gives 3 bytes.
    char note[8] = {REPORT_SIGNAL};
    int n = 1;
    if (sig >= 10) {
        note[n++] = static_cast<char>('0' + sig / 10);
    }
    note[n++] = static_cast<char>('0' + sig % 10);
    note[n++] = '\0';
    [[maybe_unused]] const ssize_t w = ::write(fork_report_fd, note, static_cast<std::size_t>(n));
}

int exit_code_of(const std::exception& e)
{
    // invalid_argument and what derives from it mean that the options were at fault; anything else
    // is a failed run.
    return dynamic_cast<const std::invalid_argument*>(&e) ? EXIT_USAGE : EXIT_RUN_FAILED;
}

int worker_main(prepared_run& run, const std::string& version, worker_page* page, int report_fd)
{
    shared = page;
    call_marks* marks = &page->marks;
    use_call_marks(marks);
    fork_report_fd = report_fd;
    ::pthread_atfork(on_fork_in_parent, nullptr, on_fork_in_child);
    // Before the crash guard, which hands on to it what is not the block's.
    install_cleanup_handler();
    // With this record supervise() can tell an exit status of 128 plus the signal from an ordinary
    // exit.
    on_locked_signal(report_signal);
    const auto phase = [marks](run_phase p) {
        marks->phase = p;
        // Probing must stay outside, as it starts a child process of its own. The flag drops again
        // once the outputs are being written.
        fork_forbidden = p == PHASE_LOADING || p == PHASE_ENGINE;
        if (p == PHASE_ENGINE) {
            block_call_guard::lock();  // the crash guard is in place
        }
    };
    try {
        const std::string report = run.execute(version, phase, report_fd);
        // The text goes first and REPORT_DONE last, so a worker that dies in between is not taken
        // for one that finished.
        send_record(report_fd, REPORT_TEXT, report);
        send_record(report_fd, REPORT_DONE, "");
        return 0;
    } catch (const std::bad_alloc&) {
#if defined(DQ_UNDER_SANITIZER)
        send_record(report_fd, REPORT_ERROR, "1the run ran out of memory");
#else
        // The leading digit is the exit code, placed as in the handler below. The shift turns
        // bytes into MiB: 4294967296 gives 4096.
        send_record(report_fd, REPORT_ERROR,
                    "1the run ran out of memory (its address space is bounded to " +
                        std::to_string(ADDRESS_SPACE >> 20) + " MiB)");
#endif
        return EXIT_RUN_FAILED;
    } catch (const std::exception& e) {
        const int code = exit_code_of(e);
        send_record(report_fd, REPORT_ERROR, std::to_string(code) + e.what());
        return code;
    }
}

// ---- the supervisor's side ------------------------------------------------------------

std::string seconds(double s)
{
    char buf[40];
    // Nine significant digits, so that nearby call times stay apart: 0.1234567 is printed whole,
    // where six digits would give 0.123457.
    std::snprintf(buf, sizeof buf, "%.9g", s);
    return buf;
}

// Why the supervisor stopped the worker, if it did.
enum class stop_reason { none, timeout, parse_bound, call_bound, fork };

// The supervisor's view of a running worker. marks refers to the shared page and changes under it;
// phase and calls hold what the last check saw, and the two *_since times when that last changed.
// phase starts at -1, which no run_phase has, so the first check takes over the real one.
struct watch_state {
    const run_options& o;
    const call_marks& marks;
    double timeout;
    clock::time_point start = clock::now();
    int phase = -1;
    clock::time_point phase_since = start;
    std::uint64_t calls = 0;
    clock::time_point calls_since = start;
    stop_reason stopped = stop_reason::none;

    static double since(clock::time_point t) { return std::chrono::duration<double>(clock::now() - t).count(); }

    // The bound the worker has just gone beyond, if any.
    stop_reason check(const std::string& report)
    {
        // The NUL is appended as a character, because a string literal would end before it. A fork
        // is looked for first, so it is named even if a time bound has passed as well.
        if (report.find(std::string(1, REPORT_FORK) + '\0') != std::string::npos) {
            return stop_reason::fork;
        }
        if (timeout > 0.0 && since(start) > timeout) {
            return stop_reason::timeout;
        }
        if (marks.phase != phase) {
            phase = marks.phase;
            phase_since = clock::now();
        }
        if (marks.calls != calls) {
            calls = marks.calls;
            calls_since = clock::now();
        }
        // ngspice reads its netlist after the engine phase begins and before the first block call,
        // so the parse bound holds only while no call has been counted.
        const bool reading = o.engine == engine_kind::ngspice && phase == PHASE_ENGINE && calls == 0;
        if (reading && since(phase_since) > PARSE_SECONDS) {
            return stop_reason::parse_bound;
        }
        // Each change of the call count restarts this clock, so many short calls do not add up; a
        // single call that does not return does.
        if (marks.in_call && since(calls_since) > CALL_SECONDS) {
            return stop_reason::call_bound;
        }
        return stop_reason::none;
    }
};

std::string netlist_name(const run_options& o)
{
    const std::string load =
        o.ngspice.netlist.empty() ? std::string("its own R-L load") : "the netlist '" + o.ngspice.netlist + "'";
    return o.ngspice.stage.file.empty() ? load : load + " and the power stage '" + o.ngspice.stage.file + "'";
}

// Who was at work when the worker ended, and where, in words: "the block
// 'B' ... during its call at t = ...", "ngspice ... while reading ...".
struct where {
    std::string who;
    std::string when;
};

where where_of(const run_options& o, const call_marks& m)
{
    const std::string block = "the block '" + o.block + "'";
    // Tested before the phase: while a call is open the block is at work, whichever engine made
    // the call.
    if (m.in_call) {
        return {block, "during its call at t = " + seconds(m.call_time) + " s (simulated)"};
    }
    switch (m.phase) {
    case PHASE_PROBING:
        return {"the run", "while the block '" + o.block + "' was tried"};
    case PHASE_LOADING:
        return {block, "while it was loaded (in its constructors)"};
    case PHASE_ENGINE:
        if (o.engine == engine_kind::ngspice) {
            if (m.calls == 0) {
                return {"ngspice", "while reading " + netlist_name(o)};
            }
            return {"ngspice", "while running " + netlist_name(o) + ", after the block's call at t = " +
                                   seconds(m.call_time) + " s (simulated)"};
        }
        return {"the run", "after the block's call at t = " + seconds(m.call_time) + " s (simulated)"};
    case PHASE_OUTPUTS:
        return {"the run", "while it wrote its outputs"};
    default:
        return {"the run", "before the block was tried"};
    }
}

std::string memory_note(const worker_end& e, std::uint64_t bound)
{
    // No note without a bound or below a quarter of it, where memory is an unlikely cause: with
    // 4096 MiB it appears from 1024 MiB on. max_rss_kib is in KiB, the bound in bytes.
    if (bound == 0 || static_cast<std::uint64_t>(e.max_rss_kib) * 1024 < bound / 4) {
        return {};
    }
    return " (it had taken " + std::to_string(e.max_rss_kib / 1024) + " MiB; the run's address space is bounded to " +
           std::to_string(bound >> 20) + " MiB)";
}

// The message for a worker that did not report success.
std::string failure(const run_options& o, const call_marks& m, const call_marks& at_fork, const worker_end& e,
                    stop_reason stopped, double timeout, std::uint64_t bound)
{
    const where w = where_of(o, m);
    // The supervisor's own reason goes before the exit status, since a worker it stopped may also
    // have ended by a signal and would read as crashed.
    switch (stopped) {
    case stop_reason::timeout:
        return "the run did not finish within --timeout " + seconds(timeout) + " s: stopped " + w.when + " (" + w.who +
               " at work)";
    case stop_reason::parse_bound:
        return "ngspice did not finish reading " + netlist_name(o) + " within " + seconds(PARSE_SECONDS) +
               " s (the bound of a netlist's parse time): stopped" + memory_note(e, bound);
    case stop_reason::call_bound:
        return "the block '" + o.block + "' did not return from its call at t = " + seconds(m.call_time) +
               " s (simulated) within " + seconds(CALL_SECONDS) +
               " s: it hangs, or a signal handler of its own keeps a crash from ending it; stopped";
    case stop_reason::fork: {
        // Worded from the marks saved at the fork, because the worker may have gone on before it
        // was stopped.
        const where f = where_of(o, at_fork);
        return f.who + " started a process of its own (fork) " + f.when +
               ": the run may not; stopped, the child ended at once";
    }
    case stop_reason::none:
        break;
    }
    if (!e.exited) {
        // The system sends this signal when the CPU time set in limits_of() is used up.
        if (e.term_signal == SIGXCPU) {
            return "the run used up its CPU time (--timeout " + seconds(timeout) + " s): stopped " + w.when;
        }
        // Signals that a program typically brings on itself read as a crash; others, such as
        // SIGKILL, as an end from outside.
        const bool crash = e.term_signal == SIGSEGV || e.term_signal == SIGBUS || e.term_signal == SIGABRT ||
                           e.term_signal == SIGFPE || e.term_signal == SIGILL || e.term_signal == SIGTRAP ||
                           e.term_signal == SIGSYS;
        return w.who + (crash ? " crashed with " : " was ended by ") + loader::signal_name(e.term_signal) + " " +
               w.when + memory_note(e, bound);
    }
    return w.who + " ended the process with exit status " + std::to_string(e.exit_status) + " " + w.when +
           memory_note(e, bound);
}

void warn_fp(const run_options& o, const call_marks& m)
{
    if (m.fp_restores > 0) {
        std::cerr << "converter_sim: warning: the block '" << o.block
                  << "' changed the floating-point controls (rounding, subnormals or traps) in " << m.fp_restores
                  << (m.fp_restores == 1 ? " call" : " calls") << ", the first at t = " << seconds(m.fp_first_time)
                  << " s (simulated); the host restored its own after each\n";
    }
}

worker_limits limits_of(const supervisor_options& s)
{
    worker_limits limits;
#if !defined(DQ_UNDER_SANITIZER)
    limits.address_space_bytes = ADDRESS_SPACE;
#endif
    if (s.timeout > 0.0) {
        // The run's threads share the bound: S seconds for each processor, and one more.
        const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
        // With a timeout of 2.5 s and 4 processors this is 3 * 4 + 1 = 13 s of CPU time, so the
        // elapsed-time check normally acts first. hardware_concurrency() may return 0, hence the
        // max.
        limits.cpu_seconds = static_cast<std::uint64_t>(std::ceil(s.timeout)) * processors + 1;
    }
    return limits;
}

struct worker_outcome {
    worker_end end;
    stop_reason stopped = stop_reason::none;
};

// The worker, run and watched to its end: stopped (asked, then killed) at
// the first bound it passes.
worker_outcome run_worker(prepared_run& run, const supervisor_options& s, const std::string& program_version,
                          worker_page* page, const worker_limits& limits)
{
    worker_outcome out;
    worker_process worker(limits, [&](int report_fd) { return worker_main(run, program_version, page, report_fd); });
    watch_state watch{run.options(), page->marks, s.timeout};
    // Bounds are checked only while the worker lives; one that ends by itself keeps
    // stop_reason::none, and supervise() judges it by its records.
    while (!worker.watch(WATCH_MS)) {
        out.stopped = watch.check(worker.report());
        if (out.stopped != stop_reason::none) {
            worker.ask_to_end();
            const clock::time_point asked = clock::now();
            // Goes on until the worker has really ended; once the grace time is over, each further
            // turn kills it again.
            while (!worker.watch(WATCH_MS)) {
                if (watch_state::since(asked) > STOP_GRACE_SECONDS) {
                    worker.kill_now();
                }
            }
            break;
        }
    }
    out.end = worker.finish();
    return out;
}

}  // namespace

int supervise(prepared_run& run, const supervisor_options& s, const std::string& program_version)
{
    const run_options& o = run.options();
    // Made before the worker starts, so that both processes see the same memory, and kept to the
    // end because the failure message reads the marks.
    shared_page page(sizeof(worker_page));
    worker_page* shared_marks = new (page.get()) worker_page;
    const call_marks* marks = &shared_marks->marks;
    const worker_limits limits = limits_of(s);
    worker_outcome outcome = run_worker(run, s, program_version, shared_marks, limits);
    worker_end& end = outcome.end;
    stop_reason& stopped = outcome.stopped;
    warn_fp(o, *marks);
    const worker_report r = parse_report(end.report);
    // The record and the status must agree: a record of signal 11 with status 139 counts as ended
    // by signal 11, and the message then names the signal instead of an exit status.
    if (r.signal != 0 && end.exited && end.exit_status == 128 + r.signal) {
        end.exited = false;  // as good as that signal's default action
        end.term_signal = r.signal;
    }
    // Catches a fork whose record arrived after the last check in run_worker().
    if (stopped == stop_reason::none && r.forked) {
        stopped = stop_reason::fork;
    }
    // The worker caught the error itself and worded it, so its text and exit code are passed on. A
    // stop by the supervisor takes precedence over it.
    if (stopped == stop_reason::none && !r.error.empty()) {
        std::cerr << r.error;
        return r.exit_code;
    }
    // No single sign is enough: a block that calls exit(0) in the middle of the run gives status
    // 0, but neither the done record nor PHASE_DONE.
    const bool success = stopped == stop_reason::none && r.done && end.exited && end.exit_status == 0 &&
                         marks->phase == PHASE_DONE;
    if (!success) {
        std::cerr << "converter_sim: error: " << failure(o, *marks, shared_marks->at_fork, end, stopped, s.timeout,
                                                   limits.address_space_bytes)
                  << "\n";
        return EXIT_RUN_FAILED;
    }
    // Checked even after a success, since a process can be started in ways that do not run the
    // fork handlers.
    if (end.left_behind > 0) {
        std::cerr << "converter_sim: error: the run left " << end.left_behind
                  << (end.left_behind == 1 ? " process" : " processes")
                  << " of its own behind (a fork of the block or of ngspice): stopped, nothing was published\n";
        return EXIT_RUN_FAILED;
    }
    // Reached only if every check above has passed; each earlier return leaves the outputs
    // unpublished.
    run.publish(r.text);
    return 0;
}

}  // namespace host
