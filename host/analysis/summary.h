// What a run says about the loop, per reference stage: how the d-q currents
// follow their references, the phase currents' harmonic content, and
// whether the converter could produce what the block commanded.
//
// A stage is a run of block calls with the same references (output slots
// id_ref and iq_ref). The d and q currents are the phase currents in the
// block's frame (host/trace/block_frame.h): what flows in the load, ripple
// included.
#pragma once

#include <cstddef>
#include <vector>

namespace host {

// How the carrier-period average of a current ends a stage with a step.
enum class settling_state {
    no_step,              // the reference did not change at the stage start
    settled,              // within the band over the stage's last 20 ms: `settling` says since when
    never_settles,        // its mean over the stage's last 20 ms lies outside the band
    ripple_exceeds_band,  // its mean lies inside the band, but its ripple leaves the band
};

struct axis_summary {
    double ref = 0.0;        // reference in the stage [A]
    double step = 0.0;       // reference change at the stage start [A]
    double mean = 0.0;       // time-weighted mean over the last 20 ms [A]
    double error = 0.0;      // mean - ref [A]
    double ripple_pp = 0.0;  // max - min over the last 20 ms [A]
    double overshoot = 0.0;  // [% of |step|], on the carrier-period average; NaN without a step
    double settling = 0.0;   // [s] from the stage start until the carrier-period average stays within
                             // 2 % of |step| of the reference; NaN if it never does
    settling_state state = settling_state::no_step;
    double band = 0.0;                 // [A] half width of the settling band, 2 % of |step|
    double average_ripple_pp = 0.0;    // [A] max - min of the carrier-period average over the last 20 ms
};

struct stage_summary {
    double start = 0.0, end = 0.0;     // [s]
    axis_summary d, q;
    double thd[3] = {0.0, 0.0, 0.0};   // [%] phase a, b, c current THD up to the 50th harmonic; NaN if too short
    // 60 Hz symmetrical components of the phase currents over the THD window
    // [A amplitude]; NaN if the stage is too short. The negative sequence
    // appears on d and q as a 120 Hz ripple of this amplitude.
    double positive_sequence = 0.0;
    double negative_sequence = 0.0;
    // Time in which a count (lower + upper band of a phase) lay outside
    // 0..15000, the range the converter can produce, as a share of the stage.
    double saturated_share = 0.0;
    bool saturated() const { return saturated_share > 0.0; }
};

struct summary {
    std::vector<stage_summary> stages;
    std::size_t stages_not_summarised = 0;  // stages beyond the MAX_STAGES kept (stage_analysis.h)
};

}  // namespace host
