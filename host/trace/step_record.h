// The trace of a run, one block call at a time.
//
// An engine hands every block call to a step consumer as soon as it knows
// what the model did over the interval that the call stands for: from the
// call's sim_time to the next call's (to the end of the run for the last
// call). Nothing keeps the whole trace: each consumer (the CSV writer, the
// online summary, the plot's envelope) keeps what it needs.
//
// A consumer may stop the run by throwing from step() or finish(): the
// engine makes no further block call, hands nothing more to any consumer and
// lets the exception leave the run.
#pragma once

#include <cstddef>

namespace host {

struct step_record {
    double sim_time = 0.0;   // [s] the call's sim_time argument
    double time_step = 0.0;  // [s] the call's time_step argument
    double interval = 0.0;   // [s] length of the time the call stands for (0 for a last call at the run's end)
    const double* inputs = nullptr;   // the input vector as passed, DQ_INPUT_SLOTS doubles
    const double* outputs = nullptr;  // the output vector as the block left it, DQ_OUTPUT_SLOTS doubles
    // [V] leg voltages against the DC-link midpoint, averaged over the
    // interval (for an interval of 0: the voltages the legs apply at sim_time).
    double leg[3] = {0.0, 0.0, 0.0};
    bool last = false;  // the run's last call
    // [V] v(dc_p), v(dc_n) at sim_time, against node 0, in a run with a
    // power stage (its DC link is in.vdc = dc_rails[0] - dc_rails[1]);
    // nullptr without one.
    const double* dc_rails = nullptr;
    // [V] v(phase_a), v(phase_b), v(phase_c) at sim_time, against node 0,
    // in a run with a power stage; nullptr without one.
    const double* phase_v = nullptr;
};

// The state the run ends in, after the last call's interval.
struct run_end {
    double time = 0.0;                      // [s] last call's sim_time + its interval
    double currents[3] = {0.0, 0.0, 0.0};   // [A] phase currents a, b, c there
};

class step_consumer {
public:
    virtual ~step_consumer() = default;
    // Every block call of the run, in order.
    virtual void step(const step_record& r) = 0;
    // Once, after the last step of a run that ended well.
    virtual void finish(const run_end& end) { (void)end; }
};

}  // namespace host
