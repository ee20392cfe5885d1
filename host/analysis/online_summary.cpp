/*
 * Reduces each block call to the few values the stage analysis takes, and at the end of the run
 * hands over the final time and currents so that it can close the last stage.
 */
#include "host/analysis/online_summary.h"

#include "dq_block_contract.h"

namespace host {

namespace {

// Whether a count, lower + upper band, of any phase lies outside 0..COUNT_RANGE.
bool counts_saturated(const double* out)
{
    for (int p = 0; p < 3; ++p) {
        const double n = out[DQ_OUT_LOWER_COUNT_A + p] + out[DQ_OUT_UPPER_COUNT_A + p];
        // Negating the in-range test makes a NaN count saturated too; n < 0.0 || n > COUNT_RANGE
        // would let it pass.
        if (!(n >= 0.0 && n <= COUNT_RANGE)) {
            return true;
        }
    }
    return false;
}

}  // namespace

void online_summary::step(const step_record& r)
{
    const double* in = r.inputs;
    const double* out = r.outputs;
    analysis_.take({r.sim_time,
                    {in[DQ_IN_IA], in[DQ_IN_IB], in[DQ_IN_IC]},
                    out[DQ_OUT_THETA],
                    {out[DQ_OUT_ID_REF], out[DQ_OUT_IQ_REF]},
                    r.interval,
                    counts_saturated(out)});
}

void online_summary::finish(const run_end& end)
{
    analysis_.end(end.time, end.currents);
}

}  // namespace host
