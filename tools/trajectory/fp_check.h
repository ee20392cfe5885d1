// The block in every floating-point mode a host may set (tools/fp_modes/fp_modes.h).
#pragma once

#include <string>

namespace trajectory {

// For the block as shipped: in every mode the worked sequence holds bit for
// bit, the standard sequence gives the default mode's digest, and after
// every call the host finds its mode and sticky flags exactly as it set them
// (in turn none, one and all). only_mode: that mode alone (with the
// default for reference). Prints a table; returns the exit status.
// with_controller: every mode also through the dq_controller library this
// program is linked with (dq_controller_step on a new instance for each
// segment), which must give the block's default digest too.
int check_fp_modes(const std::string& block_path, const std::string& only_mode, bool with_controller);

// The control, for a library built without the guard: every mode that must
// change the results does change the digest, so the modes really take effect
// here. A trapping mode (exceptions unmasked) runs only when named as
// only_mode, and must trap (SIGFPE) inside the block.
//
// Both return SKIPPED when only_mode is a mode this processor cannot set.
constexpr int SKIPPED = 77;
int check_fp_control(const std::string& block_path, const std::string& only_mode);

}  // namespace trajectory
