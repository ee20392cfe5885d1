// The user's power stage (--power-stage FILE --topology ...): the bridge and
// the DC side as a netlist file, and the contract between it and the engine.
//
// The file holds the DC source with its internal impedance, the DC-link
// capacitors, the switches, diodes and snubbers, and the .model cards they
// need. It is read by the netlist reader (netlist_reader.h) with every rule,
// card check and bound of a load netlist, and then checked as a whole:
//   - the bridge's phase outputs are the nodes phase_a, phase_b, phase_c;
//     the engine puts a 0 V ammeter from each to leg_a, leg_b, leg_c, where
//     the load connects, and the block gets those currents. The file does
//     not use the leg nodes itself (its current would bypass the ammeter);
//   - the DC rails are dc_p and dc_n; node 0 is the reference, the DC-link
//     midpoint of a three-level stage. The block's input 0 is
//     v(dc_p) - v(dc_n) at every call;
//   - the engine adds one external gate source per switch, vgate_a1 ...
//     from the node gate_a1 ... to node 0, at --gate-on while the switch is
//     on and --gate-off while it is off (gate_logic.h numbers the switches);
//     the file drives its switches from these nodes (an E source makes a
//     floating gate drive). Every gate node of the topology must be used,
//     and no other gate_ node;
//   - the engine defines .param vdc from --vdc: the file writes {vdc} for
//     its DC source and its capacitors' initial voltages, and does not
//     define vdc itself.
// Every node and gate above is used outside subcircuits (an included file
// counts). A refusal names the file, and the line where there is one.
#pragma once

#include <string>
#include <vector>

#include "host/config/power_stage_options.h"
#include "host/config/scenario.h"
#include "host/ngspice/netlist_reader.h"

namespace host {

extern const char* const PHASE_NODES[3];  // phase_a, phase_b, phase_c
extern const char* const DC_RAILS[2];     // dc_p, dc_n

// gate_a1 ... for phase 0..2 and switch 0..3; its source vgate_a1 ...
std::string gate_node(int phase, int k);
std::string gate_source(int phase, int k);

// Reads and checks the power stage for topology t. Throws netlist_error.
load_netlist read_power_stage(const std::string& path, topology t, const netlist_limits& limits = {});

// A load beside a power stage (read from `path`): it does not use the phase
// nodes (the ammeters sit between them and the legs). Throws netlist_error.
void check_load_beside_stage(const load_netlist& load, const std::string& path);

// The .option(s) cards of a netlist, as written.
std::vector<std::string> option_cards(const load_netlist& n);

// The reltol that one of the cards sets (the last one), or "".
std::string reltol_of(const std::vector<std::string>& option_cards);

// The deck of a run with a power stage: title, .param vdc (line 2), the
// stage's cards from line 3, then the load's, the ammeters, the gate
// sources, what is saved, reltol (when `reltol` is not empty) and the
// transient analysis from rest.
std::vector<std::string> power_stage_deck(const std::vector<std::string>& stage, const std::vector<std::string>& load,
                                          const scenario& s, topology t, const std::string& reltol, double print_step,
                                          double max_step);

}  // namespace host
