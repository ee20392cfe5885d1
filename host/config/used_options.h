// Options that a run does not use are refused, one rule for all of them:
// the ngspice engine's options without --engine ngspice, the built-in
// engine's host step with it, a power stage's options without --power-stage,
// the R-L star's values beside a --netlist that replaces the star, and an
// output's window without the output. A value the run would silently ignore is a
// mistake the user should hear about.
#pragma once

#include "host/config/run_options.h"

namespace host {

// Throws std::invalid_argument naming the first option in o.given (or, for
// the ngspice engine's options, with a value other than its default) that
// the run would not use, and why.
void check_used_options(const run_options& o);

}  // namespace host
