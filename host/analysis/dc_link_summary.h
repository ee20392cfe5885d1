// The DC link of a run with a power stage, per reference stage (a run of
// block calls with the same d and q references, as in summary.h): the
// mean, ripple and minimum of v(dc_p) - v(dc_n), and the midpoint's drift
// from the middle of the rails, (v(dc_p) + v(dc_n)) / 2 against node 0.
// Calls without DC rails (step_record::dc_rails, the ideal legs) add
// nothing.
#pragma once

#include <cstddef>
#include <vector>

#include "host/trace/step_record.h"

namespace host {

struct dc_link_stage {
    double start = 0.0, end = 0.0;  // [s]
    double mean = 0.0;              // [V] time-weighted over the stage
    double min = 0.0, max = 0.0;    // [V] over the stage's calls
    double ripple_pp() const { return max - min; }
    double drift_mean = 0.0;        // [V] time-weighted
    double drift_max = 0.0;         // [V] the largest |drift|
};

class dc_link_summary : public step_consumer {
public:
    void step(const step_record& r) override;
    void finish(const run_end& end) override;
    // Complete after finish(); empty without DC rails.
    const std::vector<dc_link_stage>& stages() const { return stages_; }

private:
    void close();

    std::vector<dc_link_stage> stages_;
    bool open_ = false;
    double id_ref_ = 0.0, iq_ref_ = 0.0;
    double span_ = 0.0, link_seconds_ = 0.0, drift_seconds_ = 0.0;
    double last_link_ = 0.0, last_drift_ = 0.0;
};

}  // namespace host
