// The scenario of a run in words, for the titles of its plot and its page:
// engine, model, load (R and L, or the netlist), the power stage, vdc, step,
// duration, and every file the run read with its SHA-256.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/output/summary_json.h"
#include "host/config/run_options.h"

namespace host {

// The run has a power stage (--engine ngspice --power-stage FILE).
bool has_power_stage(const run_options& o);

// One line, e.g. "builtin engine, switching model, R 10 Ohm, L 10 mH, vdc 600 V, step 1 us, 0.7 s".
std::string scenario_line(const run_options& o);

// The files the run read, e.g. "netlist load.cir (SHA-256 ab12...)", one a line; empty if none
// but the block's.
std::string scenario_files(const run_options& o, const run_facts& facts);

// Name and value of every part of the scenario, for a table.
std::vector<std::pair<std::string, std::string>> scenario_table(const run_options& o, const run_facts& facts);

}  // namespace host
