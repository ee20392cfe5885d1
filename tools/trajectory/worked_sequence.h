// Checks that a block file exports its entry under the platform's name only,
// and that a fresh load reproduces the block's documented worked sequence to
// the bit.
#pragma once

#include <string>

namespace trajectory {

// Prints what it finds to stdout and every failure to stderr; true when all
// checks pass.
bool check_exports(const std::string& block_path);
bool check_worked_sequence(const std::string& block_path);

}  // namespace trajectory
