// Feeds a recorded (or synthetic) offline trace to a step consumer as the
// engines would: one block call per sample, standing for the time to the
// next sample (none for the last), with counts taken from `counts` (all
// 7500, mid-scale, when empty) and the run's end at the last sample.
#pragma once

#include <functional>

#include "dq_block_contract.h"
#include "host/trace/step_record.h"
#include "support/offline_summary.h"

namespace testing_support {

// counts(k, out) may set the count slots of sample k's outputs.
inline void replay(const offline::trace& t, host::step_consumer& c,
                   const std::function<void(std::size_t, double*)>& counts = {})
{
    double in[DQ_INPUT_SLOTS] = {600.0, 0.0, 0.0, 0.0};
    double out[DQ_OUTPUT_SLOTS] = {};
    const std::size_t n = t.size();
    for (std::size_t k = 0; k < n; ++k) {
        in[DQ_IN_IA] = t.ia[k];
        in[DQ_IN_IB] = t.ib[k];
        in[DQ_IN_IC] = t.ic[k];
        for (int p = 0; p < 3; ++p) {
            out[DQ_OUT_UPPER_COUNT_A + p] = 0.0;
            out[DQ_OUT_LOWER_COUNT_A + p] = 7500.0;
        }
        if (counts) {
            counts(k, out);
        }
        out[DQ_OUT_THETA] = t.theta[k];
        out[DQ_OUT_ID_REF] = t.id_ref[k];
        out[DQ_OUT_IQ_REF] = t.iq_ref[k];
        out[DQ_OUT_ID_MEAS] = t.id_meas[k];
        out[DQ_OUT_IQ_MEAS] = t.iq_meas[k];
        host::step_record r;
        r.sim_time = t.time[k];
        r.time_step = k > 0 ? t.time[k] - t.time[k - 1] : 0.0;
        r.interval = k + 1 < n ? t.time[k + 1] - t.time[k] : 0.0;
        r.inputs = in;
        r.outputs = out;
        r.last = k + 1 == n;
        c.step(r);
    }
    host::run_end end;
    end.time = t.time.back();
    end.currents[0] = t.ia.back();
    end.currents[1] = t.ib.back();
    end.currents[2] = t.ic.back();
    c.finish(end);
}

}  // namespace testing_support
