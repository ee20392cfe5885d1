// Reads a user's load netlist for the ngspice engine (--netlist).
//
// The file holds the load between the leg nodes leg_a, leg_b and leg_c
// (netlist_text.h). Relative .include and .lib paths are made absolute
// against the netlist's folder.
#pragma once

#include <string>
#include <vector>

namespace host {

// Throws ngspice_error naming the file and line for what the engine itself
// provides (an analysis or control card, .end, a source named vleg_a, vleg_b
// or vleg_c) and when a leg node is not used (unless the netlist includes
// other files).
std::vector<std::string> read_load_netlist(const std::string& path);

}  // namespace host
