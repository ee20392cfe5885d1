#include "host/analysis/stage_analysis.h"

#include <algorithm>
#include <cmath>

namespace host {

namespace {

// Settling state and the average's ripple from the carrier-period average
// over the stage's last window, n samples.
void end_state(axis_summary& a, const double* average, std::size_t n)
{
    a.average_ripple_pp = peak_to_peak(average, n);
    if (a.step == 0.0) {
        a.state = settling_state::no_step;
        return;
    }
    double worst = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        worst = std::max(worst, std::fabs(average[k] - a.ref));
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

void stage_analysis::take(const call& c)
{
    frame_.observe(c.t, c.theta);
    take(c.t, c.i, c.ref, c.interval, c.saturated);
}

void stage_analysis::end(double time, const double* currents)
{
    if (samples_ > 0 && time > last_t_) {
        take(time, currents, ref_, 0.0, false);
    }
    if (samples_ >= 2) {
        close_stage(last_t_);
    }
}

void stage_analysis::take(double t, const double* i, const double* ref, double interval, bool saturated)
{
    if (samples_ == 0) {
        reserve_histories(interval);
        open_stage(t, ref);
    } else if (ref[0] != ref_[0] || ref[1] != ref_[1]) {
        close_stage(t);
        open_stage(t, ref);
    }
    history_point<P_COLUMNS>& p = phases_.push_back();
    p.v[P_T] = t;
    p.v[P_IA] = i[0];
    p.v[P_IB] = i[1];
    p.v[P_IC] = i[2];
    history_point<A_COLUMNS>& x = axes_history_.push_back();
    const dq_currents dq = frame_.currents(t, i[0], i[1], i[2]);
    x.v[A_T] = t;
    x.v[A_ID] = dq.id;
    x.v[A_IQ] = dq.iq;
    average_.add_newest(axes_history_);
    axes_[0].update(t, x.v[A_AVG_D]);
    axes_[1].update(t, x.v[A_AVG_Q]);
    if (saturated) {
        saturated_time_ += interval;
    }
    if (--until_trim_ == 0) {
        until_trim_ = TRIM_EVERY;
        phases_.drop_before(t - THD_WINDOW);
        axes_history_.drop_before(t - STEADY_WINDOW);
    }
    last_t_ = t;
    ++samples_;
}

// Room for the windows at the first call's interval (the d-q currents'
// window is an eighth as long as the phase currents'), as far as
// MAX_RESERVED goes: as many samples as an evenly spaced run keeps at once
// (a window, the sample before it, and those of one trim interval), so that
// the histories neither grow nor hold room they never use.
void stage_analysis::reserve_histories(double interval)
{
    const auto samples = [interval](double span, std::size_t most) {
        const double n = interval > 0.0 ? span / interval : 0.0;
        return n < static_cast<double>(most) ? static_cast<std::size_t>(n) + 2 * TRIM_EVERY : most;
    };
    phases_.reserve(samples(THD_WINDOW, MAX_RESERVED));
    axes_history_.reserve(samples(STEADY_WINDOW, MAX_RESERVED / 8));
}

void stage_analysis::open_stage(double t, const double* ref)
{
    const bool first = samples_ == 0;  // the loop starts from rest
    for (int a = 0; a < 2; ++a) {
        axes_[a].open(ref[a], first ? 0.0 : ref_[a]);
        ref_[a] = ref[a];
    }
    start_ = t;
    saturated_time_ = 0.0;
}

// The stage that ends with the sample before the one at `end` (or, at the
// end of the run, with the one at `end`).
void stage_analysis::close_stage(double end)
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
    st.thd[0] = st.thd[1] = st.thd[2] = std::nan("");
    st.positive_sequence = st.negative_sequence = std::nan("");
    const double length = st.end - st.start;
    st.saturated_share = length > 0.0 ? saturated_time_ / length : (saturated_time_ > 0.0 ? 1.0 : 0.0);
    result_.stages.push_back(st);
    if (last - start_ >= THD_WINDOW * (1.0 - 1e-9)) {
        const phase_harmonics h = analyse_phases(phases_, last - THD_WINDOW, last);
        stage_summary& s = result_.stages.back();
        std::copy(h.thd, h.thd + 3, s.thd);
        s.positive_sequence = h.positive_sequence;
        s.negative_sequence = h.negative_sequence;
    }
}

// Means, ripple, overshoot, settling and how the stage ends, over the
// stage's samples up to `last`.
void stage_analysis::steady_figures(stage_summary& st, double last)
{
    const double from = std::max(st.start, last - STEADY_WINDOW);
    cut(axes_history_, from, last, {A_ID, A_IQ, A_AVG_D, A_AVG_Q}, steady_window_);
    axis_summary* axes[2] = {&st.d, &st.q};
    for (std::size_t k = 0; k < 2; ++k) {
        axis_summary& a = *axes[k];
        const axis_tracker& tr = axes_[k];
        a.ref = tr.ref();
        a.step = tr.step();
        a.band = tr.band();
        const window& w = steady_window_;
        a.mean = window_mean(w.t.data(), w.y[k].data(), w.size);
        a.error = a.mean - a.ref;
        a.ripple_pp = peak_to_peak(w.y[k].data(), w.size);
        a.overshoot = tr.overshoot();
        a.settling = tr.settling(st.start);
        end_state(a, w.y[2 + k].data(), w.size);
    }
}

}  // namespace host
