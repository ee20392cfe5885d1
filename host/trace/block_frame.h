// The block's rotating frame between its updates, and the phase currents in
// it.
//
// The block reports its angle theta after every call; the angle changes only
// at its updates. Between two changes the frame turns on at the block's
// synchronous frequency, so at time t the frame angle is
//   angle = theta_c + OMEGA (t - t_c)
// where theta_c is the angle reported at the call t_c where it last changed
// (the first call of the run counts as a change). The phase currents turn
// into d-q currents with the block's amplitude-invariant transform:
//   alpha = (2 ia - ib - ic) / 3,  beta = (ib - ic) / sqrt(3)
//   id = alpha cos(angle) + beta sin(angle)
//   iq = beta cos(angle) - alpha sin(angle)
#pragma once

#include <cmath>

namespace host {

// The block's synchronous frequency [Hz].
constexpr double GRID_FREQUENCY = 60.0;
constexpr double PI = 3.14159265358979323846;
constexpr double OMEGA = 2.0 * PI * GRID_FREQUENCY;  // [rad/s]

struct dq_currents {
    double angle;  // [rad] the frame angle they were computed with
    double id, iq;  // [A]
};

inline dq_currents to_dq(double angle, double ia, double ib, double ic)
{
    const double alpha = (2.0 * ia - ib - ic) / 3.0;
    const double beta = (ib - ic) / std::sqrt(3.0);
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    return {angle, alpha * c + beta * s, beta * c - alpha * s};
}

class block_frame {
public:
    // The angle the block reported after its call at `time`; every call, in order.
    void observe(double time, double theta)
    {
        if (first_ || theta != theta_) {  // a NaN angle never compares equal: each one restarts the frame
            base_theta_ = theta;
            base_time_ = time;
            first_ = false;
        }
        theta_ = theta;
    }
    // The frame angle at `time`, at or after the last observed call.
    double angle(double time) const { return base_theta_ + OMEGA * (time - base_time_); }
    dq_currents currents(double time, double ia, double ib, double ic) const
    {
        return to_dq(angle(time), ia, ib, ic);
    }

private:
    bool first_ = true;
    double theta_ = 0.0;
    double base_theta_ = 0.0;
    double base_time_ = 0.0;
};

}  // namespace host
