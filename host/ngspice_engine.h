// The ngspice engine: the block in closed loop with a load circuit that
// ngspice (its shared library, libngspice) solves.
//
// The circuit is the load between the leg nodes leg_a, leg_b and leg_c; node 0
// is the DC-link midpoint. The engine adds one `external` voltage source per
// leg, vleg_a, vleg_b and vleg_c, from the leg node to node 0. Their values
// come from the block's latest counts and the carrier exactly as carrier.h
// defines a leg (or the carrier-period average, in the averaged model). The
// phase currents are the currents that those sources drive into the load.
//
// Once per time point that ngspice accepts (never at a rejected trial point
// or inside its Newton iterations), in increasing time, the engine calls the
// block with sim_time = that point, time_step = the time since the previous
// accepted point (since the start of the run, 0 s, for the first one), the
// DC-link voltage and the three currents there, and latches the counts that
// the block returns. The source values are a pure function of the latched
// counts and of the time ngspice asks for. Every carrier minimum and every
// switching edge of the latched counts is a breakpoint of ngspice, set once,
// so that ngspice steps onto each edge and restarts its integration there.
//
// ngspice runs in the calling thread, one run at a time per process, without
// a user's start-up files (.spiceinit, spinit) and without printing anything
// unless ngspice_options::echo asks for it.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/engine.h"

namespace host {

// Whether this build has the ngspice engine (libngspice was found when it was
// configured). Without it, run_ngspice() throws ngspice_error saying so.
bool ngspice_available();

// A netlist that ngspice does not accept, a run that ngspice aborts or ends
// before the requested time, or an engine without ngspice. what() says which
// and quotes ngspice's own error lines.
class ngspice_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ngspice_options {
    // File with the user's load circuit (element and model lines, no title,
    // no analysis, no .end); empty: the balanced star R-L load of the scenario.
    std::string netlist;
    // Largest step ngspice may take [s]; 0 lets ngspice choose (its bound is
    // then a tenth of the carrier period).
    double max_step = 0.0;
    // Copy ngspice's own output to stderr, each line prefixed with "ngspice: ".
    bool echo = false;
};

// What a run did, besides its trace.
struct ngspice_run_info {
    std::vector<double> accepted_times;  // ngspice's own time vector of the run, after it
    std::size_t block_calls = 0;
    std::size_t source_evaluations = 0;  // values of the leg sources that ngspice asked for
    std::size_t breakpoints = 0;         // breakpoints the engine set
};

// The balanced star R-L load of the scenario with isolated star point, as
// netlist lines between leg_a, leg_b and leg_c.
std::vector<std::string> rl_star_netlist(const scenario& s);

// Reads a user's load netlist. Throws ngspice_error naming the file and line
// for what the engine itself provides (an analysis or control card, .end, a
// source named vleg_a, vleg_b or vleg_c) and when a leg node is not used
// (unless the netlist includes other files).
std::vector<std::string> read_load_netlist(const std::string& path);

// Runs the block in closed loop with ngspice for s.duration. s.step (the
// built-in model's host step) is not used: ngspice chooses its own steps.
// The trace has one sample per accepted time point: the currents there, the
// block's outputs of its call there, and the leg voltages averaged from there
// to the next point. Throws ngspice_error on any failure; std::invalid_argument
// for a bad scenario.
trace run_ngspice(const scenario& s, simuser_fn block, model_kind model, const ngspice_options& options,
                  const progress_fn& progress = {}, ngspice_run_info* info = nullptr);

}  // namespace host
