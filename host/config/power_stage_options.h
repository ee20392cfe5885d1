// What a run with the user's own power stage asks for (--power-stage,
// --topology, --dead-time, --gate-on, --gate-off): the bridge and the DC side
// in a netlist file, driven by gates from the block's counts
// (host/converter/gate_logic.h, host/ngspice/power_stage.h).
#pragma once

#include <string>

namespace host {

enum class topology { two_level, npc, t_type };

// "two-level", "npc", "t-type".
inline const char* topology_name(topology t)
{
    switch (t) {
    case topology::two_level:
        return "two-level";
    case topology::npc:
        return "npc";
    default:
        return "t-type";
    }
}

// The default relative tolerance of a run with a power stage, unless its
// file sets its own: ngspice's own 1e-3 accepts time points where an ideal
// switch in its dead time carries the DC link (docs/power-stage.md).
constexpr const char* POWER_STAGE_RELTOL = "1e-4";

struct power_stage_options {
    std::string file;  // empty: the engine's ideal leg sources
    host::topology topology = host::topology::two_level;
    double dead_time = 0.0;  // [s], 0 <= dead_time < half a carrier period
    double gate_on = 1.0;    // [V] of a gate source while its switch is on
    double gate_off = 0.0;   // [V] while it is off
};

}  // namespace host
