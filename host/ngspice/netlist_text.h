// The netlist text the ngspice engine hands to ngspice: the generated R-L
// star, and the whole deck around a load.
//
// The load connects to the leg nodes leg_a, leg_b and leg_c; node 0 is the
// DC-link midpoint. The engine adds one `external` voltage source per leg,
// vleg_a, vleg_b and vleg_c, from the leg node to node 0.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/config/scenario.h"

namespace host {

extern const char* const LEG_NODES[3];    // leg_a, leg_b, leg_c
extern const char* const LEG_SOURCES[3];  // vleg_a, vleg_b, vleg_c

// The text in lower case (ngspice's names are case-insensitive).
std::string lowercase(std::string s);

// A piece of a netlist as a message quotes it: at most SHOWN_CHARACTERS
// characters (a longer one is cut, and says so), so that no line, name or
// token makes a message larger than a screen.
constexpr std::size_t SHOWN_CHARACTERS = 120;
std::string shown(const std::string& text);

// A number for the netlist: every digit.
std::string netlist_number(double v);

// The balanced star R-L load of the scenario with isolated star point, as
// netlist lines between leg_a, leg_b and leg_c.
std::vector<std::string> rl_star_netlist(const scenario& s);

// Title, the load right after it (so that ngspice's line N is the load's line
// N - 1), the leg sources, the saved currents and the transient analysis to
// s.duration from rest (uic), with print step `print_step` and, when
// max_step > 0, that largest step.
std::vector<std::string> engine_deck(const std::vector<std::string>& load, const scenario& s, double print_step,
                                     double max_step);

// The end of every deck: the transient analysis to s.duration from rest
// (uic) with print step `print_step` (and max_step when > 0), and `.end`.
void end_deck(std::vector<std::string>& deck, const scenario& s, double print_step, double max_step);

}  // namespace host
