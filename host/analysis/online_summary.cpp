#include "host/analysis/online_summary.h"

#include <algorithm>
#include <cmath>

#include "dq_block_contract.h"
#include "host/analysis/harmonics.h"

namespace host {

namespace {

// Whether a count, lower + upper band, of any phase lies outside 0..COUNT_RANGE.
bool counts_saturated(const double* out)
{
    for (int p = 0; p < 3; ++p) {
        const double n = out[DQ_OUT_LOWER_COUNT_A + p] + out[DQ_OUT_UPPER_COUNT_A + p];
        if (!(n >= 0.0 && n <= COUNT_RANGE)) {
            return true;
        }
    }
    return false;
}

// Settling state and the average's ripple from the stage's last window:
// w.y[a] the current, w.y[2 + a] its carrier-period average.
void end_state(axis_summary& a, const std::vector<double>& average)
{
    a.average_ripple_pp = peak_to_peak(average);
    if (a.step == 0.0) {
        a.state = settling_state::no_step;
        return;
    }
    double worst = 0.0;
    for (double v : average) {
        worst = std::max(worst, std::fabs(v - a.ref));
    }
    if (!(std::fabs(a.mean - a.ref) <= a.band)) {
        a.state = settling_state::never_settles;
    } else if (!(worst <= a.band)) {
        a.state = settling_state::ripple_exceeds_band;
    } else {
        a.state = settling_state::settled;
    }
}

}  // namespace

void online_summary::step(const step_record& r)
{
    const double* in = r.inputs;
    const double* out = r.outputs;
    frame_.observe(r.sim_time, out[DQ_OUT_THETA]);
    const dq_currents dq = frame_.currents(r.sim_time, in[DQ_IN_IA], in[DQ_IN_IB], in[DQ_IN_IC]);
    take({r.sim_time,
          {in[DQ_IN_IA], in[DQ_IN_IB], in[DQ_IN_IC]},
          dq.id,
          dq.iq,
          {out[DQ_OUT_ID_REF], out[DQ_OUT_IQ_REF]},
          r.interval,
          counts_saturated(out)});
}

void online_summary::finish(const run_end& end)
{
    if (samples_ > 0 && end.time > last_t_) {
        const dq_currents dq = frame_.currents(end.time, end.currents[0], end.currents[1], end.currents[2]);
        take({end.time,
              {end.currents[0], end.currents[1], end.currents[2]},
              dq.id,
              dq.iq,
              {ref_[0], ref_[1]},
              0.0,
              false});
    }
    if (samples_ >= 2) {
        close_stage(last_t_);
    }
}

void online_summary::take(const sample& s)
{
    double avg[2];
    average_.push(s.t, s.id, s.iq, avg);
    if (samples_ == 0) {
        open_stage(s);
    } else if (s.ref[0] != ref_[0] || s.ref[1] != ref_[1]) {
        close_stage(s.t);
        open_stage(s);
    }
    axes_[0].update(s.t, avg[0]);
    axes_[1].update(s.t, avg[1]);
    if (s.saturated) {
        saturated_time_ += s.interval;
    }
    steady_.push_back({{s.t, s.id, s.iq, avg[0], avg[1]}});
    phases_.push_back({{s.t, s.i[0], s.i[1], s.i[2]}});
    drop_before(steady_, s.t - STEADY_WINDOW);
    drop_before(phases_, s.t - THD_WINDOW);
    last_t_ = s.t;
    ++samples_;
}

void online_summary::open_stage(const sample& s)
{
    const bool first = samples_ == 0;  // the loop starts from rest
    for (int a = 0; a < 2; ++a) {
        axes_[a].open(s.ref[a], first ? 0.0 : ref_[a]);
        ref_[a] = s.ref[a];
    }
    start_ = s.t;
    saturated_time_ = 0.0;
}

// The stage that ends with the sample before the one at `end` (or, at the
// end of the run, with the one at `end`).
void online_summary::close_stage(double end)
{
    if (result_.stages.size() >= MAX_STAGES) {
        ++result_.stages_not_summarised;
        return;
    }
    stage_summary st;
    st.start = start_;
    st.end = end;
    const double last = last_t_;
    steady_figures(st, last);
    if (last - start_ >= THD_WINDOW * (1.0 - 1e-9)) {
        cut(phases_, last - THD_WINDOW, last, phase_window_);
        const phase_harmonics h =
            analyse_phases(phase_window_.t, phase_window_.y[0], phase_window_.y[1], phase_window_.y[2]);
        std::copy(h.thd, h.thd + 3, st.thd);
        st.positive_sequence = h.positive_sequence;
        st.negative_sequence = h.negative_sequence;
    } else {
        st.thd[0] = st.thd[1] = st.thd[2] = std::nan("");
        st.positive_sequence = st.negative_sequence = std::nan("");
    }
    const double length = st.end - st.start;
    st.saturated_share = length > 0.0 ? saturated_time_ / length : (saturated_time_ > 0.0 ? 1.0 : 0.0);
    result_.stages.push_back(st);
}

// Means, ripple, overshoot, settling and how the stage ends, over the
// stage's samples up to `last`.
void online_summary::steady_figures(stage_summary& st, double last)
{
    const double from = std::max(st.start, last - STEADY_WINDOW);
    cut(steady_, from, last, steady_window_);
    axis_summary* axes[2] = {&st.d, &st.q};
    for (int k = 0; k < 2; ++k) {
        axis_summary& a = *axes[k];
        const axis_tracker& tr = axes_[k];
        a.ref = tr.ref();
        a.step = tr.step();
        a.band = tr.band();
        a.mean = window_mean(steady_window_.t, steady_window_.y[k]);
        a.error = a.mean - a.ref;
        a.ripple_pp = peak_to_peak(steady_window_.y[k]);
        a.overshoot = tr.overshoot();
        a.settling = tr.settling(st.start);
        end_state(a, steady_window_.y[2 + k]);
    }
}

}  // namespace host
