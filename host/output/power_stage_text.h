// The report's lines of a run with a power stage, after the summary table:
// the stage's gates and accuracy, and its DC link per reference stage.
//
//   power stage: t-type, dead time 1 us, gates 1 V on / 0 V off
//                52312 gate edges, 0 pulses dropped by the dead time; reltol 1e-4 (engine default)
//   DC link v(dc_p) - v(dc_n):
//   stage  time [s]       mean [V]  ripple p-p [V]   min [V]  midpoint drift mean / max [V]
//   1      0.000-0.200     599.412           0.612   599.103  +0.0021 / 0.0150
// The midpoint's drift is given for the three-level stages only.
#pragma once

#include <string>

#include "host/config/run_options.h"
#include "host/output/summary_json.h"

namespace host {

std::string format_power_stage(const run_options& o, const power_stage_facts& f);

}  // namespace host
