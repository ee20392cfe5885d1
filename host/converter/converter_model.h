// The built-in converter model: three three-level legs on an ideal split DC
// link feeding a balanced star-connected R-L load with an isolated neutral.
//
// Phase voltage of phase x: v_x = leg_x - (leg_a + leg_b + leg_c) / 3.
// Each phase obeys L di/dt + R i = v_x; for a voltage held constant over dt
// the solution is exact:
//   i(t + dt) = i(t) e^{-dt R/L} + v (1 - e^{-dt R/L}) / R     (v dt / L for R = 0)
//
// Switching mode: the counts are held over the host step and the legs switch
// where the carrier (carrier.h) crosses them. The carrier is piecewise linear
// in time, so every crossing inside the step is found in closed form and the
// step is solved as a chain of exact sub-intervals: the result does not
// depend on how the time axis is cut into host steps.
//
// Averaged mode: every leg applies its carrier-period average voltage for the
// counts it holds, limited to +-vdc/2.
#pragma once

#include <cmath>

#include "host/converter/carrier.h"

namespace host {

class converter_model {
public:
    // r >= 0, l > 0, vdc > 0; step is the host step for which the exponential
    // factors are precomputed (other interval lengths are computed on demand).
    converter_model(double vdc, double r, double l, double step)
        : vdc_(vdc), r_(r), l_(l), step_(step), decay_step_(decay(step)), gain_step_(gain(step))
    {
    }

    double current(int phase) const { return i_[phase]; }
    const double* currents() const { return i_; }
    void set_currents(double ia, double ib, double ic)
    {
        i_[0] = ia;
        i_[1] = ib;
        i_[2] = ic;
    }

    // Mean leg voltages [V] over the last advance (the applied volt-seconds
    // per leg divided by the interval).
    double leg_mean(int phase) const { return leg_mean_[phase]; }
    const double* leg_means() const { return leg_mean_; }

    // Advances from t0 by dt with upper[3], lower[3] held, switching at the
    // carrier crossings.
    void advance_switching(const double* upper, const double* lower, double t0, double dt)
    {
        const double t1 = t0 + dt;
        // Carrier half-periods are linear: index m covers [m, m+1] * T/2; even
        // m rise from 0 to the peak, odd m fall back.
        const double half = 0.5 * CARRIER_PERIOD;
        double m = std::floor(t0 / half);
        double seg_start = t0;
        double vs[3] = {0.0, 0.0, 0.0};  // volt-seconds per leg
        bool first = true;
        for (;;) {
            double seg_end_t = (m + 1.0) * half;
            if (seg_end_t <= seg_start) {  // rounding put seg_start on the boundary
                m += 1.0;
                continue;
            }
            const bool last = seg_end_t >= t1;
            if (last) {
                seg_end_t = t1;
            }
            segment(upper, lower, m, seg_start, seg_end_t, first && last ? dt : 0.0, vs);
            first = false;
            if (last) {
                break;
            }
            seg_start = seg_end_t;
            m += 1.0;
        }
        for (int p = 0; p < 3; ++p) {
            leg_mean_[p] = vs[p] / dt;
        }
    }

    // Advances by dt applying the carrier-period average of every leg.
    void advance_averaged(const double* upper, const double* lower, double dt)
    {
        double leg[3];
        for (int p = 0; p < 3; ++p) {
            leg[p] = leg_average_voltage(upper[p], lower[p], vdc_);
            leg_mean_[p] = leg[p];
        }
        if (dt == step_) {
            apply(leg, decay_step_, gain_step_);
        } else {
            apply(leg, decay(dt), gain(dt));
        }
    }

    double decay(double dt) const { return std::exp(-dt * r_ / l_); }
    // (1 - e^{-dt R/L}) / R, written so that it stays exact as R -> 0.
    double gain(double dt) const
    {
        if (r_ == 0.0) {
            return dt / l_;
        }
        return -std::expm1(-dt * r_ / l_) / r_;
    }

private:
    void apply(const double* leg, double a, double g)
    {
        const double common = (leg[0] + leg[1] + leg[2]) / 3.0;
        for (int p = 0; p < 3; ++p) {
            i_[p] = i_[p] * a + (leg[p] - common) * g;
        }
    }

    static double carrier_on_segment(double m, bool rising, double t, double half)
    {
        const double x = t / half - m;  // 0..1 along the half-period
        return CARRIER_PEAK * (rising ? x : 1.0 - x);
    }

    // One linear stretch of the carrier, [ts, te] inside half-period m.
    // whole_dt > 0: the stretch is the whole advance, of that nominal length.
    void segment(const double* upper, const double* lower, double m, double ts, double te, double whole_dt,
                 double* vs)
    {
        const double half = 0.5 * CARRIER_PERIOD;
        const bool rising = (static_cast<long long>(m) & 1) == 0;
        const double ca = carrier_on_segment(m, rising, ts, half);
        const double cb = carrier_on_segment(m, rising, te, half);
        const double lo = ca < cb ? ca : cb;
        const double hi = ca < cb ? cb : ca;

        // Crossing instants strictly inside the stretch.
        double cuts[6];
        int n = 0;
        for (int p = 0; p < 3; ++p) {
            const double thresholds[2] = {upper[p], lower[p]};
            for (double x : thresholds) {
                if (x > lo && x < hi) {
                    double tc = ts + (x - ca) / (cb - ca) * (te - ts);
                    // insertion sort: at most six cuts
                    int j = n++;
                    while (j > 0 && cuts[j - 1] > tc) {
                        cuts[j] = cuts[j - 1];
                        --j;
                    }
                    cuts[j] = tc;
                }
            }
        }

        double a = ts;
        for (int k = 0; k <= n; ++k) {
            const double b = k < n ? cuts[k] : te;
            const double dt = b - a;
            if (dt > 0.0) {
                const double cm = ca + (cb - ca) * ((0.5 * (a + b) - ts) / (te - ts));
                double leg[3];
                for (int p = 0; p < 3; ++p) {
                    leg[p] = leg_voltage(upper[p], lower[p], cm, vdc_);
                    vs[p] += leg[p] * dt;
                }
                if (whole_dt > 0.0 && n == 0) {
                    // No switching inside the advance: one exact interval.
                    for (int p = 0; p < 3; ++p) {
                        vs[p] = leg[p] * whole_dt;
                    }
                    if (whole_dt == step_) {
                        apply(leg, decay_step_, gain_step_);
                    } else {
                        apply(leg, decay(whole_dt), gain(whole_dt));
                    }
                } else {
                    apply(leg, decay(dt), gain(dt));
                }
            }
            a = b;
        }
    }

    double vdc_, r_, l_, step_;
    double decay_step_, gain_step_;
    double i_[3] = {0.0, 0.0, 0.0};
    double leg_mean_[3] = {0.0, 0.0, 0.0};
};

}  // namespace host
