// The carrier-period moving average of the d and q currents, sample by
// sample: the switching ripple taken out, for overshoot and settling.
//
// With I(t) the running time integral of y from the first sample (the
// samples joined by straight lines, summed as trapezoids) and T the carrier
// period, the average at t is (I(t) - I(t - T)) / T; before a whole period
// has passed, I(t) / (t - t_first), and y itself at the first sample.
#pragma once

#include "host/analysis/sample_ring.h"
#include "host/builtin/carrier.h"

namespace host {

class carrier_average {
public:
    // The sample at t (after every earlier one); avg[0], avg[1] get the
    // averages of d and q there.
    void push(double t, double d, double q, double* avg)
    {
        node x{t, {d, q}, {0.0, 0.0}};
        if (!ring_.empty()) {
            const node& p = ring_.back();
            for (int c = 0; c < 2; ++c) {
                x.integral[c] = p.integral[c] + 0.5 * (x.y[c] + p.y[c]) * (t - p.t);
            }
        } else {
            first_t_ = t;
        }
        ring_.push_back(x);
        const double from = t - CARRIER_PERIOD;
        if (from <= first_t_) {
            for (int c = 0; c < 2; ++c) {
                avg[c] = ring_.size() == 1 ? x.y[c] : x.integral[c] / (t - first_t_);
            }
            return;
        }
        while (ring_[1].t <= from) {
            ring_.pop_front();
        }
        const node& j = ring_[0];
        const node& j1 = ring_[1];
        const double w = (from - j.t) / (j1.t - j.t);
        for (int c = 0; c < 2; ++c) {
            const double y_from = j.y[c] + (j1.y[c] - j.y[c]) * w;
            const double f_from = j.integral[c] + 0.5 * (j.y[c] + y_from) * (from - j.t);
            avg[c] = (x.integral[c] - f_from) / CARRIER_PERIOD;
        }
    }

private:
    struct node {
        double t;
        double y[2];
        double integral[2];
    };
    sample_ring<node> ring_;
    double first_t_ = 0.0;
};

}  // namespace host
