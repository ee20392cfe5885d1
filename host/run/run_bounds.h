// The bounds of a run, checked before the run starts.
//
// Every engine checks its scenario here before its first block call; what a
// run may do while it goes is watched where the engines call the block
// (host/run/block_port.h). Today's one bound: the built-in engine calls the
// block at k * step for k = 0, 1, ..., which stays exact while k fits the
// 53-bit significand of a double.
#pragma once

#include <cstddef>

#include "host/run/scenario.h"

namespace host {

constexpr double MAX_HOST_STEPS = 9007199254740992.0;  // 2^53

// Number of host steps of a built-in run: duration / step, rounded up unless
// it is an integer up to rounding. Validates the scenario; throws
// std::invalid_argument when the count exceeds MAX_HOST_STEPS.
std::size_t host_step_count(const scenario& s);

}  // namespace host
