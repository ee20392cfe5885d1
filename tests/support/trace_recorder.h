// A consumer that keeps a whole run, for the tests: every block call as one
// sample of an offline trace (its inputs' currents, its leg voltages, the
// block's references, measurements and angle), and the run's end as one
// more sample when it lies after the last call, with the outputs and leg
// voltages held.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <vector>

#include "dq_block_contract.h"
#include "host/trace/step_record.h"
#include "support/offline_summary.h"

namespace testing_support {

class trace_recorder : public host::step_consumer {
public:
    offline::trace trace;
    std::vector<double> time_steps;  // call.time_step of every call
    bool ended = false;              // finish() came

    void step(const host::step_record& r) override
    {
        add(r.sim_time, r.inputs + DQ_IN_IA, r.leg, r.outputs);
        time_steps.push_back(r.time_step);
        last_out_.assign(r.outputs, r.outputs + DQ_OUTPUT_SLOTS);
        last_leg_.assign(r.leg, r.leg + 3);
    }
    void finish(const host::run_end& end) override
    {
        ended = true;
        if (!trace.time.empty() && end.time > trace.time.back()) {
            add(end.time, end.currents, last_leg_.data(), last_out_.data());
        }
    }

private:
    void add(double t, const double* i, const double* leg, const double* out)
    {
        trace.time.push_back(t);
        trace.ia.push_back(i[0]);
        trace.ib.push_back(i[1]);
        trace.ic.push_back(i[2]);
        trace.va.push_back(leg[0]);
        trace.vb.push_back(leg[1]);
        trace.vc.push_back(leg[2]);
        trace.id_ref.push_back(out[DQ_OUT_ID_REF]);
        trace.iq_ref.push_back(out[DQ_OUT_IQ_REF]);
        trace.id_meas.push_back(out[DQ_OUT_ID_MEAS]);
        trace.iq_meas.push_back(out[DQ_OUT_IQ_MEAS]);
        trace.theta.push_back(out[DQ_OUT_THETA]);
    }
    std::vector<double> last_out_, last_leg_;
};

// A consumer that throws std::domain_error at its 1000th step, to show that
// an engine stops the run at once.
struct throwing_consumer : host::step_consumer {
    static constexpr std::size_t THROW_AT = 1000;
    std::size_t steps = 0;
    bool finished = false;
    void step(const host::step_record&) override
    {
        if (++steps == THROW_AT) {
            throw std::domain_error("stop");
        }
    }
    void finish(const host::run_end&) override { finished = true; }
};

}  // namespace testing_support
