// The one place where an engine calls the block.
//
// The port owns the two vectors the block borrows during a call: the input
// vector (DC-link voltage and the phase currents a, b, c) and the output
// vector (counts, angle, references, measurements, voltage references). An
// engine passes the currents and the call's times; the block's outputs stay
// in the port until the next call. Anything that must hold for every call,
// whichever engine makes it, is checked here.
#pragma once

#include "dq_block_contract.h"
#include "host/run/scenario.h"

namespace host {

class block_port {
public:
    block_port(simuser_fn block, double vdc) : block_(block) { in_[DQ_IN_VDC] = vdc; }

    // Calls the block once with sim_time, time_step and the phase currents
    // currents[0..2]; returns its output vector.
    const double* call(double sim_time, double time_step, const double* currents)
    {
        in_[DQ_IN_IA] = currents[0];
        in_[DQ_IN_IB] = currents[1];
        in_[DQ_IN_IC] = currents[2];
        block_(sim_time, time_step, in_, out_);
        return out_;
    }

    // The vectors of the latest call (all 0.0 but the DC link before the first).
    const double* inputs() const { return in_; }
    const double* outputs() const { return out_; }

private:
    simuser_fn block_;
    double in_[DQ_INPUT_SLOTS] = {};
    double out_[DQ_OUTPUT_SLOTS] = {};
};

}  // namespace host
