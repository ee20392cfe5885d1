// Which cards a load netlist may hold: an allow-list, so that a netlist is
// data for ngspice and never a script.
//
// Element lines (first character a letter) are taken, except
//   a...   XSPICE code-model instances: the engine loads no code models, and
//          some of them read files (filesource, d_source, d_state, table2d/3d)
//   n...   OSDI (Verilog-A) instances: they need a compiled model library
//          that only a control command loads
//   vleg_a, vleg_b, vleg_c: the engine's own leg sources
//   v/i sources marked `external`: their values come from the engine's
//          callback, which serves the leg sources only
// and any element or model parameter whose name holds "file" (file=,
// input_file=, state_file=, ic.file=, rootfile=, ...): a parameter that
// names a file makes ngspice read or write it.
//
// Dot cards taken, each because a load circuit may need it and it neither
// runs a command nor touches a file:
//   .model    device models; only the kinds built into ngspice's circuit
//             core (r c l sw csw urc ltra txl cpl d npn pnp njf pjf nmf pmf
//             nhfet phfet nmos pmos vdmos). Not taken: code-model kinds and
//             the CIDER kinds numd, nbjt, numos, which read doping files and
//             write output files.
//   .subckt / .ends   subcircuits
//   .param / .func    parameters and functions of the netlist's expressions
//   .ic / .nodeset    initial node voltages (the run starts with uic)
//   .global   nodes shared by subcircuits
//   .temp     the circuit temperature (temperature coefficients of a load)
//   .option / .options   only the accuracy, convergence and integration
//             settings: abstol reltol vntol chgtol trtol gmin gminsteps
//             srcsteps itl1..itl6 pivrel pivtol method maxord xmu rshunt
//             rseries cshunt temp tnom noopiter ramptime. Not taken: interp
//             (it changes the time points the block sees), savecurrents (it
//             multiplies the memory), and every option that prints, reads
//             or writes anything.
// .include / .lib are read by the netlist reader itself and never reach
// ngspice. Every other card is refused, with its reason where there is a
// known one: control blocks in every spelling ngspice takes (.control...,
// .endc...), analyses, .end and .title (the engine adds them), output cards
// (.print .plot .save .probe .meas .measure .four .width), .csparam,
// conditional netlists (.if ...).
#pragma once

#include "host/ngspice/netlist_lines.h"

namespace host {

// Throws netlist_error (prefixed with where(card.line)) if the card is not
// taken.
void check_card(const text_card& card, const line_label& where);

}  // namespace host
