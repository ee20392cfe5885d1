// One converter_sim run, as its options ask (run_options.h).
//
// In this order: the options are checked (and the run's bounds, run_bounds.h);
// the netlist is read (ngspice/netlist_reader.h); every output is reserved
// (output/safe_output.h), so that a bad path fails before the run, and none
// may replace the block library, the netlist, a file it includes or the
// program; the block library is tried in a child process
// (loader/block_probe.h), then loaded; the engine runs under the crash guard
// (guard/block_call_guard.h) and hands every call first to the finite guard
// (guard/finite_guard.h), then to the online summary and to the writers
// that stream (CSV, the plot's envelope); the report (the run's line and the
// summary table) is printed; the plot is drawn and the JSON written; then
// all outputs are published together. A failure anywhere leaves no output
// file behind.
//
// The report goes to stdout, or to stderr when an output is written to
// stdout ("-"); --quiet leaves it out.
//
// The run in three parts, for a program that runs the block in a process of
// its own (host/app/supervisor.h): prepared_run's constructor checks the
// options, reads the netlist and reserves the outputs (nothing of the
// block); execute() probes, loads and runs the block and writes every
// output whole without publishing any, and returns the report; publish()
// publishes the outputs as one set, then prints the report.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/config/run_options.h"

namespace host {

// Where execute() is (the phase of the call marks, host/port/call_marks.h).
enum run_phase : int {
    PHASE_PREPARING = 0,
    PHASE_PROBING = 1,  // the block tried in a child process
    PHASE_LOADING = 2,  // the block loaded: its constructors run
    PHASE_ENGINE = 3,   // the engine starts (ngspice reads the netlist), then runs the block
    PHASE_OUTPUTS = 4,  // the plot drawn, the JSON written
    PHASE_DONE = 5,
};

struct load_netlist;

class prepared_run {
public:
    // Throws as run_simulation() does.
    explicit prepared_run(const run_options& o);
    ~prepared_run();
    prepared_run(const prepared_run&) = delete;
    prepared_run& operator=(const prepared_run&) = delete;

    const run_options& options() const;
    const load_netlist* netlist() const;

    // The run; every output complete in its file, none published. Returns
    // the report (the run line and the summary table; "" with --quiet).
    // phase is told each phase as it begins; a crash of the block is
    // reported on crash_fd.
    std::string execute(const std::string& program_version, const std::function<void(run_phase)>& phase,
                        int crash_fd);
    // Prints the report, publishes every output (one set,
    // safe_output::publish_set), then prints the names of the files written.
    void publish(const std::string& report);

private:
    struct parts;
    std::unique_ptr<parts> p_;
};

// Throws on failure: std::invalid_argument for a bad value or combination of
// options (limit_error for a bound), netlist_error, loader::block_load_error,
// output_error, ngspice_error, block_fault, non_finite_error, or whatever a
// consumer of the run throws.
void run_simulation(const run_options& o, const std::string& program_version);

}  // namespace host
