// A run stops at the first value it cannot go on from.
//
// The first consumer of every run (host/run/simulation.h) looks at each
// block call before any other consumer does: the phase currents, the
// block's output values (counts, angle, d-q references and measurements,
// voltage references) and the leg voltages must be finite, and a phase
// current at most MAX_CURRENT in magnitude (the analysis squares the
// currents; beyond it their squares overflow). Otherwise the run stops with
// a non_finite_error that gives the simulated time and the quantity, and no
// summary is made from it:
//
//   the run stopped at t = 1e-06 s (simulated): the phase current ia is 8.5e+303 A, beyond the 1e+150 A the analysis can take
//   the run stopped at t = 0.01 s (simulated): the block's output id_meas is nan
#pragma once

#include <stdexcept>

#include "host/trace/step_record.h"

namespace host {

constexpr double MAX_CURRENT = 1e150;  // [A]

class non_finite_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class finite_guard : public step_consumer {
public:
    void step(const step_record& r) override;
    void finish(const run_end& end) override;
};

}  // namespace host
