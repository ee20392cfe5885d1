/*
 * Reduces a run's samples to a fixed number of time columns, each with the minimum and maximum of
 * every series. step() computes the d-q currents through the block frame, gathers the other series
 * from the record and hands all of them to add(), which picks the column. The references and
 * counts of the latest step stay in refs_ and held_, because finish() gets only the time and
 * currents of the run's end.
 */
#include "host/output/plot_envelope.h"

#include <algorithm>

#include "dq_block_contract.h"

namespace host {

plot_envelope::plot_envelope(double duration, std::size_t columns) : plot_envelope(0.0, duration, columns)
{
    whole_run_ = true;
}

// At least one column is kept, so that the width never divides by zero and add() has a last
// column.
plot_envelope::plot_envelope(double from, double to, std::size_t columns)
    : from_(from), to_(to), width_((to - from) / static_cast<double>(std::max<std::size_t>(1, columns))),
      whole_run_(false), columns_(std::max<std::size_t>(1, columns))
{
}

void plot_envelope::step(const step_record& r)
{
    const double* in = r.inputs;
    frame_.observe(r.sim_time, r.outputs[DQ_OUT_THETA]);
    const dq_currents dq = frame_.currents(r.sim_time, in[DQ_IN_IA], in[DQ_IN_IB], in[DQ_IN_IC]);
    const double* out = r.outputs;
    refs_[0] = out[DQ_OUT_ID_REF];
    refs_[1] = out[DQ_OUT_IQ_REF];
    for (int p = 0; p < 3; ++p) {
        held_[p] = out[DQ_OUT_V_REF_A + p];
        held_[3 + p] = out[DQ_OUT_LOWER_COUNT_A + p] + out[DQ_OUT_UPPER_COUNT_A + p];
    }
    // The values must stand in the order of plot_series, which indexes them in add() and in the
    // plot's data file.
    const double v[PLOT_SERIES] = {dq.id,    dq.iq,    refs_[0], refs_[1], in[DQ_IN_IA], in[DQ_IN_IB], in[DQ_IN_IC],
                                   held_[0], held_[1], held_[2], held_[3], held_[4],    held_[5]};
    add(r.sim_time, v);
}

void plot_envelope::finish(const run_end& end)
{
    const dq_currents dq = frame_.currents(end.time, end.currents[0], end.currents[1], end.currents[2]);
    const double v[PLOT_SERIES] = {dq.id,    dq.iq,    refs_[0], refs_[1], end.currents[0], end.currents[1],
                                   end.currents[2], held_[0], held_[1], held_[2], held_[3], held_[4], held_[5]};
    add(end.time, v);
}

void plot_envelope::add(double t, const double* values)
{
    if (t < from_ || (t > to_ && !whole_run_)) {
        return;
    }
    const double x = (t - from_) / width_;
    const std::size_t last = columns_.size() - 1;
    // Over 1 to 3 with 4 columns the width is 0.5: t = 2.2 gives x = 2.4 and column 2, while t = 3
    // gives x = 4 and goes into the last column, 3. The range is tested before the cast because
    // converting a NaN or a too large double is undefined; a zero width ends in the last column
    // this way.
    const std::size_t k = x >= 0.0 && x < static_cast<double>(last) ? static_cast<std::size_t>(x) : (x < 0.0 ? 0 : last);
    column& c = columns_[k];
    for (int s = 0; s < PLOT_SERIES; ++s) {
        if (c.samples == 0) {
            c.min[s] = c.max[s] = values[s];
        } else {
            c.min[s] = std::min(c.min[s], values[s]);
            c.max[s] = std::max(c.max[s], values[s]);
        }
    }
    ++c.samples;
}

}  // namespace host
