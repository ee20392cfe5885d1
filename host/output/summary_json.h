// --summary-json: everything a result needs to be reproduced and compared,
// in one JSON document.
//
//   schema_version  summary_json_schema_version (below)
//   program   name and version
//   block     the library's path and SHA-256
//   engine    its name, and for ngspice the library's version and the run's counts
//   scenario  duration, step, vdc, r, l, model
//   options   every other option as given (null for an output not asked for)
//   run       block calls, the time the run ended at, CSV rows written
//   stages    every figure of the summary (summary.h), NaN as null
//   power_stage  with --power-stage only: the file and its SHA-256, the
//             topology, dead time and gate levels, the gate edges and dropped
//             pulses, the accuracy options in force, the DC link per stage
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "host/analysis/dc_link_summary.h"
#include "host/analysis/summary.h"
#include "host/output/byte_sink.h"
#include "host/config/run_options.h"

namespace host {

// The layout of the document: raised whenever a key is renamed, removed or
// changes its meaning (new keys alone do not raise it). Readers such as
// dq-sweep refuse a version they do not know.
constexpr std::size_t summary_json_schema_version = 1;

// What a run with a power stage did (ngspice_engine.h, dc_link_summary.h).
struct power_stage_facts {
    std::string sha256;  // of the power-stage file, the bytes as they were read
    std::size_t gate_edges = 0;
    std::size_t dropped_pulses = 0;
    std::string reltol;       // in force
    std::string reltol_from;  // "engine default", "power stage", "netlist"
    std::vector<std::string> accuracy_options;  // the files' .option cards
    std::vector<dc_link_stage> dc_link;
};

struct run_facts {
    std::string program_version;
    std::string block_sha256;
    std::string netlist_sha256;   // empty without --netlist
    std::string ngspice_version;  // empty for the built-in engine
    std::size_t block_calls = 0;
    double end_time = 0.0;              // [s]
    std::size_t csv_rows = 0;
    std::size_t ngspice_accepted_points = 0;
    std::size_t ngspice_breakpoints = 0;
    std::size_t ngspice_source_evaluations = 0;
    std::optional<power_stage_facts> stage;  // a run with a power stage
};

// Writes the document to `out`.
void write_summary_json(const run_options& o, const run_facts& facts, const summary& sum, byte_sink& out);

}  // namespace host
