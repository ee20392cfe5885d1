// Checks that a block file exports its entry under the platform's name only,
// and that a fresh load reproduces the block's documented worked sequence to
// the bit.
#pragma once

#include <string>

#include "trajectory.h"

namespace trajectory {

// Prints what it finds to stdout and every failure to stderr; true when all
// checks pass.
bool check_exports(const std::string& block_path);
// The worked sequence's calls go through hook when it is set; quiet leaves
// out the summary line (failures are still printed).
bool check_worked_sequence(const std::string& block_path, const call_hook& hook = {}, bool quiet = false);

}  // namespace trajectory
