// The carrier-period moving average of the d and q currents at the newest
// kept sample: the switching ripple taken out, for overshoot and settling.
//
// With I(t) the running time integral of y from the first sample (the
// samples joined by straight lines, summed as trapezoids, history columns
// H_INT_D, H_INT_Q) and T the carrier period, the average at t is
// (I(t) - I(t - T)) / T, I(t - T) interpolated on the segment holding
// t - T; before a whole period has passed, I(t) / (t - t_first), and y
// itself at the first sample.
#pragma once

#include <cstddef>

#include "host/analysis/history.h"
#include "host/builtin/carrier.h"

namespace host {

class carrier_average {
public:
    // Fills in the running integrals and the averages of the newest sample
    // of h (its time and d-q currents set, every earlier one done).
    void add_newest(history& h)
    {
        const std::size_t n = h.next() - 1;
        history_point& x = h[n];
        const double t = x.v[H_T];
        if (n == 0) {
            first_t_ = t;
            x.v[H_INT_D] = x.v[H_INT_Q] = 0.0;
            x.v[H_AVG_D] = x.v[H_ID];
            x.v[H_AVG_Q] = x.v[H_IQ];
            return;
        }
        const history_point& p = h[n - 1];
        for (int c = 0; c < 2; ++c) {
            x.v[H_INT_D + c] = p.v[H_INT_D + c] + 0.5 * (x.v[H_ID + c] + p.v[H_ID + c]) * (t - p.v[H_T]);
        }
        const double from = t - CARRIER_PERIOD;
        if (from <= first_t_) {
            for (int c = 0; c < 2; ++c) {
                x.v[H_AVG_D + c] = x.v[H_INT_D + c] / (t - first_t_);
            }
            return;
        }
        while (h[j_ + 1].v[H_T] <= from) {
            ++j_;
        }
        const history_point& a = h[j_];
        const history_point& b = h[j_ + 1];
        const double w = (from - a.v[H_T]) / (b.v[H_T] - a.v[H_T]);
        for (int c = 0; c < 2; ++c) {
            const double y_from = a.v[H_ID + c] + (b.v[H_ID + c] - a.v[H_ID + c]) * w;
            const double f_from = a.v[H_INT_D + c] + 0.5 * (a.v[H_ID + c] + y_from) * (from - a.v[H_T]);
            x.v[H_AVG_D + c] = (x.v[H_INT_D + c] - f_from) / CARRIER_PERIOD;
        }
    }

    // Number of the oldest sample the average still needs.
    std::size_t oldest_needed() const { return j_; }

private:
    double first_t_ = 0.0;
    std::size_t j_ = 0;  // the sample at or before t - T
};

}  // namespace host
