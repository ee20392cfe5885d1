// The summary of a run, sample by sample (summary.h says what it holds):
// the work of the online summary (online_summary.h).
//
// Per stage:
//   mean, error and ripple over the stage's last STEADY_WINDOW (to the
//   stage's last sample);
//   THD and symmetrical components over its last ten 60 Hz cycles;
//   overshoot and settling on the carrier-period average
//   (carrier_average.h, axis_tracker.h), and how the average ends the stage;
//   the share of the stage's time in which a count lay outside 0..15000.
// A stage is followed until the references change; only the samples of the
// last ten cycles (phase currents) and of the last 20 ms (d-q currents) are
// kept (history.h), so the memory does not grow with the run's length. A
// closed stage's harmonics are worked out when it closes, on the samples
// where they are kept. The end of the run counts as one more sample of the
// last stage when it lies after the last call.
#pragma once

#include <cstddef>

#include "host/analysis/axis_tracker.h"
#include "host/analysis/carrier_average.h"
#include "host/analysis/harmonics.h"
#include "host/analysis/history.h"
#include "host/analysis/sample_window.h"
#include "host/analysis/summary.h"
#include "host/trace/block_frame.h"

namespace host {

constexpr double STEADY_WINDOW = 0.02;                // [s] last part of a stage for means and ripple
constexpr double THD_WINDOW = 10.0 / GRID_FREQUENCY;  // [s] ten fundamental cycles
constexpr double COUNT_RANGE = 2.0 * CARRIER_PEAK;    // [counts] lower + upper band of a count the legs can follow
constexpr std::size_t MAX_STAGES = 100;               // stages summarised; later ones are only counted
constexpr std::size_t TRIM_EVERY = 1024;              // samples between two trims of the histories
constexpr std::size_t MAX_RESERVED = std::size_t{1} << 24;  // samples of phase currents given room before they come

class stage_analysis {
public:
    // What the analysis takes of a block call.
    struct call {
        double t;          // [s] sim_time
        double i[3];       // [A] the phase currents passed
        double theta;      // [rad] the angle the block reported
        double ref[2];     // [A] its id and iq references
        double interval;   // [s] the time the call stands for
        bool saturated;    // a count outside 0..COUNT_RANGE
    };
    void take(const call& c);
    // The run's end: its time and the phase currents there.
    void end(double time, const double* currents);
    // Complete after end().
    const summary& result() const { return result_; }

private:
    // The sample at t with its currents, refs, interval and saturation.
    void take(double t, const double* i, const double* ref, double interval, bool saturated);
    void open_stage(double t, const double* ref);
    void reserve_histories(double interval);
    void close_stage(double end);
    void steady_figures(stage_summary& st, double last);

    block_frame frame_;
    phase_history phases_;       // for the THD window
    axis_history axes_history_;  // for the steady window and the carrier-period average
    carrier_average average_;
    std::size_t until_trim_ = TRIM_EVERY;
    window steady_window_;

    std::size_t samples_ = 0;
    double last_t_ = 0.0;
    double ref_[2] = {0.0, 0.0};  // the current stage's
    double start_ = 0.0;
    double saturated_time_ = 0.0;
    axis_tracker axes_[2];
    summary result_;
};

}  // namespace host
