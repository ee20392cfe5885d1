// Free-running synchronous angle at a fixed 60 Hz.
#pragma once

#include "control/float_arithmetic.h"
#include "control/sample_period.h"

namespace control {

constexpr double PI_APPROX = 3.141592654;      // [rad] wrap threshold (ten significant digits)
constexpr double TWO_PI_APPROX = 6.283185308;  // [rad] wrap amount (ten significant digits)
constexpr double SYNCHRONOUS_FREQUENCY = 60.0;  // [Hz]
constexpr double ANGLE_MULTIPLIER = 2.0;        // the 2 of 2 * pi * f * Ts

// [rad] angle advanced per update: 2 * PI_APPROX * 60 * SAMPLE_PERIOD, in that order.
constexpr double ANGLE_STEP = ANGLE_MULTIPLIER * PI_APPROX * SYNCHRONOUS_FREQUENCY * SAMPLE_PERIOD;

static_assert(TWO_PI_APPROX == ANGLE_MULTIPLIER * PI_APPROX, "wrap amount is twice the threshold");
static_assert(ANGLE_STEP == 0.037699111848000004, "angle step must be the product in double arithmetic");

// theta' = theta + ANGLE_STEP, less TWO_PI_APPROX once if it reached PI_APPROX.
// Starting from 0 the angle stays within [-PI_APPROX, PI_APPROX).
inline double advance_angle(double theta)
{
    double next = theta + ANGLE_STEP;
    if (next >= PI_APPROX) {
        next = next - TWO_PI_APPROX;
    }
    return next;
}

}  // namespace control
