#include "host/analysis/stage_analysis.h"

#include <algorithm>
#include <cmath>


namespace host {

namespace {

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
        close_stage(last_t_, true);
    }
    collect_harmonics(0);
}

void stage_analysis::take(double t, const double* i, const double* ref, double interval, bool saturated)
{
    if (samples_ == 0) {
        open_stage(t, ref);
    } else if (ref[0] != ref_[0] || ref[1] != ref_[1]) {
        close_stage(t, false);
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
void stage_analysis::close_stage(double end, bool last_stage)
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
        start_harmonics(result_.stages.size() - 1, last, last_stage ? MAX_FOURIER_THREADS : 1);
    }
}

// The harmonics of the last ten cycles up to `last`, on another thread.
void stage_analysis::start_harmonics(std::size_t stage, double last, unsigned threads)
{
    collect_harmonics(MAX_HARMONIC_JOBS - 1);
    window w;
    cut(phases_, last - THD_WINDOW, last, {P_IA, P_IB, P_IC}, w);
    harmonic_jobs_.emplace_back(stage, std::async(std::launch::async, [w = std::move(w), threads] {
                                    return analyse_phases(w.t, w.y[0], w.y[1], w.y[2], threads);
                                }));
}

// Waits for the oldest jobs until at most `keep_running` are left, and puts
// their figures into their stages.
void stage_analysis::collect_harmonics(std::size_t keep_running)
{
    while (harmonic_jobs_.size() > keep_running) {
        auto& [stage, job] = harmonic_jobs_.front();
        const phase_harmonics h = job.get();
        stage_summary& st = result_.stages[stage];
        std::copy(h.thd, h.thd + 3, st.thd);
        st.positive_sequence = h.positive_sequence;
        st.negative_sequence = h.negative_sequence;
        harmonic_jobs_.pop_front();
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
        a.mean = window_mean(steady_window_.t, steady_window_.y[k]);
        a.error = a.mean - a.ref;
        a.ripple_pp = peak_to_peak(steady_window_.y[k]);
        a.overshoot = tr.overshoot();
        a.settling = tr.settling(st.start);
        end_state(a, steady_window_.y[2 + k]);
    }
}

}  // namespace host
