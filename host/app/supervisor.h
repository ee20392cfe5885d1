// converter_sim as a supervisor of its own run.
//
// The supervisor (this process) checks the options, reads the netlist and
// reserves the outputs (host/app/simulation.h); a worker process
// (host/system/worker_process.h) probes, loads and runs the block with the
// engine, ngspice included, and writes every output whole into the files
// the supervisor made, unnamed, without publishing any. Only when the worker
// reports success after its last output, and has ended with status 0, does
// the supervisor publish the outputs as one set and print the report.
// Anything else - a crash, an exit (even exit(0)) inside the block or
// ngspice, a hang, a fork, a run beyond a bound - becomes one message on
// standard error that names what happened and where, exit status 1, and no
// output changed.
//
// The worker's bounds:
//   --timeout S        the whole run, wall time (and, should the supervisor
//                      not get to stop it, S s of CPU time per processor + 1)
//   PARSE_SECONDS      ngspice's start (reading the netlist) up to the first
//                      call of the block, wall time
//   CALL_SECONDS       one call of the block, wall time
//   ADDRESS_SPACE      the worker's address space (not under a sanitizer,
//                      which reserves far more)
// The worker's standard output and error go to the supervisor's standard
// error (at most worker_process::RELAY_BYTES), never to an output.
#pragma once

#include <cstdint>
#include <string>

#include "host/app/simulation.h"

namespace host {

constexpr double PARSE_SECONDS = 10.0;
constexpr double CALL_SECONDS = 5.0;
constexpr std::uint64_t ADDRESS_SPACE = std::uint64_t{4} << 30;  // 4 GiB

struct supervisor_options {
    double timeout = 0.0;  // [s] wall time of the whole run; 0: none
};

// Runs the prepared run in a worker and publishes its outputs; returns the
// exit status, every message printed.
int supervise(prepared_run& run, const supervisor_options& s, const std::string& program_version);

}  // namespace host
