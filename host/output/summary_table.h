// The summary as the table converter_sim prints: per stage a line for d and
// q (reference, mean, error, ripple, overshoot, settling) and one for the
// THD, then a line for each flag the stage raises: saturated counts, an
// axis that never settles or whose ripple exceeds the settling band, and
// then the negative sequence that causes a 120 Hz ripple.
#pragma once

#include <string>

#include "host/analysis/summary.h"

namespace host {

std::string format_summary(const summary& sum);

}  // namespace host
