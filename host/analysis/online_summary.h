// The summary of a run, computed while the run goes (summary.h says what it
// holds).
//
// Per stage:
//   mean, error and ripple over the stage's last STEADY_WINDOW (to the
//   stage's last sample);
//   THD and symmetrical components over its last ten 60 Hz cycles;
//   overshoot and settling on the carrier-period average
//   (carrier_average.h, axis_tracker.h), and how the average ends the stage;
//   the share of the stage's time in which a count lay outside 0..15000.
// A stage is followed until the references change; only the samples of the
// last ten cycles (and of the last carrier period) are kept, so the memory
// does not grow with the run's length. The end of the run (run_end) counts
// as one more sample of the last stage when it lies after the last call.
#pragma once

#include <cstddef>

#include "host/analysis/axis_tracker.h"
#include "host/analysis/carrier_average.h"
#include "host/analysis/sample_window.h"
#include "host/analysis/summary.h"
#include "host/trace/block_frame.h"
#include "host/trace/step_record.h"

namespace host {

constexpr double STEADY_WINDOW = 0.02;                // [s] last part of a stage for means and ripple
constexpr double THD_WINDOW = 10.0 / GRID_FREQUENCY;  // [s] ten fundamental cycles
constexpr double COUNT_RANGE = 2.0 * CARRIER_PEAK;    // [counts] lower + upper band of a count the legs can follow
constexpr std::size_t MAX_STAGES = 100;               // stages summarised; later ones are only counted

class online_summary : public step_consumer {
public:
    void step(const step_record& r) override;
    void finish(const run_end& end) override;
    // The stages so far; complete after finish().
    const summary& result() const { return result_; }

private:
    struct sample {
        double t, i[3], id, iq, ref[2], interval;
        bool saturated;
    };
    void take(const sample& s);
    void open_stage(const sample& s);
    void close_stage(double end);
    void steady_figures(stage_summary& st, double last);

    block_frame frame_;
    carrier_average average_;
    sample_ring<point<5>> steady_;  // t, id, iq, average id, average iq
    sample_ring<point<4>> phases_;  // t, ia, ib, ic
    window<5> steady_window_;
    window<4> phase_window_;

    std::size_t samples_ = 0;
    double last_t_ = 0.0;
    double ref_[2] = {0.0, 0.0};  // the current stage's
    double start_ = 0.0;
    double saturated_time_ = 0.0;
    axis_tracker axes_[2];
    summary result_;
};

}  // namespace host
