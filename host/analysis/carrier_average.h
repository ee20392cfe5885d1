// The carrier-period moving average of the d and q currents at the newest
// kept sample: the switching ripple taken out, for overshoot and settling.
//
// With I(t) the running time integral of y from the first sample (the
// samples joined by straight lines, summed as trapezoids, columns A_INT_D,
// A_INT_Q of the axis history) and T the carrier period, the average at t is
// (I(t) - I(t - T)) / T, I(t - T) interpolated on the segment holding
// t - T; before a whole period has passed, I(t) / (t - t_first), and y
// itself at the first sample.
#pragma once

#include <cstddef>

#include "host/analysis/history.h"
#include "host/converter/carrier.h"

namespace host {

class carrier_average {
public:
    // Fills in the running integrals and the averages of the newest sample
    // of h (its time and d-q currents set, every earlier one done).
    void add_newest(axis_history& h)
    {
        const std::size_t n = h.next() - 1;
        history_point<A_COLUMNS>& x = h[n];
        const double t = x.v[A_T];
        if (n == 0) {
            first_t_ = t;
            x.v[A_INT_D] = x.v[A_INT_Q] = 0.0;
            x.v[A_AVG_D] = x.v[A_ID];
            x.v[A_AVG_Q] = x.v[A_IQ];
            return;
        }
        const history_point<A_COLUMNS>& p = h[n - 1];
        for (int c = 0; c < 2; ++c) {
            x.v[A_INT_D + c] = p.v[A_INT_D + c] + 0.5 * (x.v[A_ID + c] + p.v[A_ID + c]) * (t - p.v[A_T]);
        }
        const double from = t - CARRIER_PERIOD;
        if (from <= first_t_) {
            for (int c = 0; c < 2; ++c) {
                x.v[A_AVG_D + c] = x.v[A_INT_D + c] / (t - first_t_);
            }
            return;
        }
        while (h[j_ + 1].v[A_T] <= from) {
            ++j_;
        }
        const history_point<A_COLUMNS>& a = h[j_];
        const history_point<A_COLUMNS>& b = h[j_ + 1];
        const double w = (from - a.v[A_T]) / (b.v[A_T] - a.v[A_T]);
        for (int c = 0; c < 2; ++c) {
            const double y_from = a.v[A_ID + c] + (b.v[A_ID + c] - a.v[A_ID + c]) * w;
            const double f_from = a.v[A_INT_D + c] + 0.5 * (a.v[A_ID + c] + y_from) * (from - a.v[A_T]);
            x.v[A_AVG_D + c] = (x.v[A_INT_D + c] - f_from) / CARRIER_PERIOD;
        }
    }

private:
    double first_t_ = 0.0;
    std::size_t j_ = 0;  // the sample at or before t - T
};

}  // namespace host
