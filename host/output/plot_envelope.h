// What the plot draws, bounded whatever the run's length: per pixel column
// of the time axis, the smallest and largest value of every plotted series
// (d and q currents and their references, the three phase currents, the
// three voltage references and the three counts, lower + upper band) over
// the samples that fall in it. A column holding a whole carrier period or
// more shows the switching ripple as a band.
#pragma once

#include <cstddef>
#include <vector>

#include "host/trace/block_frame.h"
#include "host/trace/step_record.h"

namespace host {

enum plot_series {
    PLOT_ID, PLOT_IQ, PLOT_ID_REF, PLOT_IQ_REF, PLOT_IA, PLOT_IB, PLOT_IC,
    PLOT_VA, PLOT_VB, PLOT_VC, PLOT_NA, PLOT_NB, PLOT_NC, PLOT_SERIES
};

class plot_envelope : public step_consumer {
public:
    // Columns of equal width over [0, duration] (a sample beyond it falls
    // into the last column).
    plot_envelope(double duration, std::size_t columns);
    // Columns of equal width over the window; a sample outside it is left out.
    plot_envelope(double from, double to, std::size_t columns);
    void step(const step_record& r) override;
    void finish(const run_end& end) override;

    struct column {
        std::size_t samples = 0;
        double min[PLOT_SERIES], max[PLOT_SERIES];
    };
    const std::vector<column>& columns() const { return columns_; }
    // Middle of column k [s].
    double time_of(std::size_t k) const { return from_ + (static_cast<double>(k) + 0.5) * width_; }
    double from() const { return from_; }
    double to() const { return to_; }

private:
    void add(double t, const double* values);

    double from_, to_, width_;
    bool whole_run_;
    double held_[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};  // voltage references and counts of the last call
    std::vector<column> columns_;
    block_frame frame_;
    double refs_[2] = {0.0, 0.0};
};

}  // namespace host
