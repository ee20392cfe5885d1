// Proportional-integral current regulator for one rotating-frame axis.
#pragma once

#include "control/float_arithmetic.h"
#include "control/sample_period.h"

namespace control {

constexpr double KP = 10.0;      // [V/A] proportional gain
constexpr double KI = 100000.0;  // [V/(A s)] integral gain

// e        = reference - measured
// integral = (e * KI) * SAMPLE_PERIOD + integral   (updated in place)
// result   = e * KP + integral                      [V]
// No limits, no anti-windup: the integrator carries on across reference steps.
inline double pi_regulate(double reference, double measured, double& integral)
{
    const double e = reference - measured;
    integral = (e * KI) * SAMPLE_PERIOD + integral;  // e*KI first, then * Ts
    return e * KP + integral;                        // current error already in the integral
}

}  // namespace control
