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
#pragma once

#include <string>

#include "host/config/run_options.h"

namespace host {

// Throws on failure: std::invalid_argument for a bad value or combination of
// options (limit_error for a bound), netlist_error, loader::block_load_error,
// output_error, ngspice_error, block_fault, non_finite_error, or whatever a
// consumer of the run throws.
void run_simulation(const run_options& o, const std::string& program_version);

}  // namespace host
