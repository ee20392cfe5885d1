// The ngspice engine: the block in closed loop with a load circuit that
// ngspice (its shared library, libngspice) solves.
//
// The circuit is the load between the leg nodes leg_a, leg_b and leg_c; node 0
// is the DC-link midpoint (netlist_text.h). The values of the engine's leg
// sources come from the block's latest counts and the carrier exactly as
// carrier.h defines a leg (or the carrier-period average, in the averaged
// model). The phase currents are the currents that those sources drive into
// the load.
//
// Before ngspice starts, the engine calls the block once at sim_time 0 with
// time_step 0 and the currents at rest: the state before the first point.
// Then, once per time point that ngspice accepts (never at a rejected trial
// point or inside its Newton iterations), in increasing time, it calls the
// block with sim_time = that point, time_step = the time since the previous
// call, the DC-link voltage and the three currents there, and latches the
// counts that the block returns. Every carrier minimum and every switching
// edge of the latched counts is a breakpoint of ngspice, set once, so that
// ngspice steps onto each edge and restarts its integration there
// (engine_loop.h).
//
// ngspice runs in the calling thread, one run at a time per process, without
// a user's start-up files (.spiceinit, spinit) and without printing anything
// unless ngspice_options::echo asks for it (session.h).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/ngspice/netlist_reader.h"
#include "host/ngspice/ngspice_error.h"
#include "host/config/run_options.h"
#include "host/config/scenario.h"
#include "host/trace/step_record.h"

namespace host {

// Whether this build has the ngspice engine (libngspice was found when it was
// configured). Without it, run_ngspice() throws ngspice_error saying so.
bool ngspice_available();

// The version of the ngspice library this process runs ("39.3"); starts
// ngspice if it is not running yet. Throws ngspice_error without ngspice.
std::string ngspice_version();

// The bounds of an ngspice run before it starts (host/run/run_bounds.h):
// the smallest --max-step, and the least number of time points it takes.
// Throws limit_error.
void check_ngspice_bounds(const scenario& s, const ngspice_options& options);

// What a run did, besides its trace.
struct ngspice_run_info {
    std::size_t accepted_points = 0;     // ngspice's own time vector of the run, after it
    std::size_t block_calls = 0;         // the call at 0 s and one per accepted point
    std::size_t source_evaluations = 0;  // values of the leg sources that ngspice asked for
    std::size_t breakpoints = 0;         // breakpoints the engine set
    // When not null, receives ngspice's time vector (for tests).
    std::vector<double>* accepted_times = nullptr;
    // A run with a power stage (power_stage.h):
    std::size_t gate_edges = 0;       // edges of all gates, the delayed ones included
    std::size_t dropped_pulses = 0;   // command pulses no longer than the dead time
    std::string reltol;               // in force
    std::string reltol_from;          // "engine default", "power stage" or "netlist"
    std::vector<std::string> accuracy_options;  // the files' .option cards, as written
};

// The options of a power stage that can be refused before anything is
// read: a dead time from 0 to less than half a carrier period, finite gate
// levels, the switching model. Throws std::invalid_argument.
void check_power_stage_options(const ngspice_options& options, model_kind model);

// Runs the block in closed loop with ngspice for s.duration and hands every
// block call to `consumer`. s.step (the built-in model's host step) is not
// used: ngspice chooses its own steps. The call at an accepted point stands
// for the time to the next point; the last one, at the run's end, for none.
// The load is options.netlist as the host reads it (netlist_reader.h: ngspice
// gets its cards line by line and opens no file of the user's), or `load`
// when the caller has read it already, or else the R-L star of the
// scenario. ngspice may take at most run_limits' time points: a run that
// needs more stops there with the bound's message. Throws ngspice_error on
// any failure of ngspice's, netlist_error for a netlist that is not taken,
// std::invalid_argument for a bad scenario, and whatever a consumer throws.
//
// With options.stage.file, the legs are the user's power stage instead
// (power_stage.h; `stage` when the caller has read it already): the gates
// come from the block's counts (gate_logic.h), every gate edge is a
// breakpoint, the block's input 0 is the measured DC link, and the run's
// reltol is POWER_STAGE_RELTOL unless the stage or the load sets its own.
void run_ngspice(const scenario& s, simuser_fn block, model_kind model, const ngspice_options& options,
                 step_consumer& consumer, const progress_fn& progress = {}, ngspice_run_info* info = nullptr,
                 const load_netlist* load = nullptr, const load_netlist* stage = nullptr);

}  // namespace host
