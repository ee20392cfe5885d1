// Overshoot and settling of one axis's carrier-period average in one stage,
// followed sample by sample.
//
// Overshoot: how far the average goes past the reference in the direction
// of the stage's step, in % of |step| (0 if it never does). Settling: the
// time from the stage start until the average stays within the band of
// SETTLING_BAND |step| around the reference, interpolated between the last
// sample outside the band and the next one; 0 if no sample is outside, NaN
// if the stage's last sample is.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace host {

constexpr double SETTLING_BAND = 0.02;  // of the reference step

class axis_tracker {
public:
    void open(double ref, double prev_ref)
    {
        *this = axis_tracker();
        ref_ = ref;
        step_ = ref - prev_ref;
        sign_ = step_ > 0.0 ? 1.0 : -1.0;
        band_ = SETTLING_BAND * std::fabs(step_);
    }

    void update(double t, double avg)
    {
        worst_ = std::max(worst_, sign_ * (avg - ref_));
        const double e = std::fabs(avg - ref_);
        if (e > band_) {
            have_out_ = true;
            next_pending_ = true;
            out_t_ = t;
            out_e_ = e;
        } else if (next_pending_) {
            next_pending_ = false;
            next_t_ = t;
            next_e_ = e;
        }
    }

    double ref() const { return ref_; }
    double step() const { return step_; }
    double band() const { return band_; }
    double overshoot() const { return step_ == 0.0 ? NaN : 100.0 * worst_ / std::fabs(step_); }
    double settling(double start) const
    {
        if (step_ == 0.0 || (have_out_ && next_pending_)) {
            return NaN;
        }
        if (!have_out_) {
            return 0.0;
        }
        return out_t_ + (out_e_ - band_) / (out_e_ - next_e_) * (next_t_ - out_t_) - start;
    }

private:
    static constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    double ref_ = 0.0, step_ = 0.0, sign_ = 1.0, band_ = 0.0;
    double worst_ = 0.0;
    bool have_out_ = false, next_pending_ = false;
    double out_t_ = 0.0, out_e_ = 0.0, next_t_ = 0.0, next_e_ = 0.0;
};

}  // namespace host
