// The converter's carrier and the three-level leg that compares against it.
//
// Every engine of the host (the built-in model and any circuit simulator
// driven by it) uses these definitions, so that they all switch the same way.
//
// Carrier: a symmetric triangle from 0 up to CARRIER_PEAK and back to 0 every
// CARRIER_PERIOD, with its minimum at t = 0 (and at every multiple of the
// period), its maximum at every odd multiple of half a period.
//
// Leg: with the upper-band count u, the lower-band count l and the carrier c,
//   +vdc/2  while u > c
//   0       otherwise, while l > c
//   -vdc/2  otherwise.
#pragma once

#include <algorithm>
#include <cmath>

namespace host {

constexpr double CARRIER_PERIOD = 1e-4;  // [s]
constexpr double CARRIER_PEAK = 7500.0;  // [counts]

// Fraction of the carrier period elapsed at time t, in [0, 1).
inline double carrier_phase(double t)
{
    const double cycles = t / CARRIER_PERIOD;
    const double phase = cycles - std::floor(cycles);
    return phase < 1.0 ? phase : 0.0;
}

// Carrier value at time t [counts].
inline double carrier(double t)
{
    const double p = carrier_phase(t);
    return p < 0.5 ? 2.0 * CARRIER_PEAK * p : 2.0 * CARRIER_PEAK * (1.0 - p);
}

// Leg level for counts u, l against carrier value c: +1, 0 or -1.
inline int leg_level(double upper, double lower, double c)
{
    if (upper > c) {
        return 1;
    }
    if (lower > c) {
        return 0;
    }
    return -1;
}

// Leg voltage [V] against the DC-link midpoint.
inline double leg_voltage(double upper, double lower, double c, double vdc)
{
    return 0.5 * vdc * static_cast<double>(leg_level(upper, lower, c));
}

// Carrier-period average of the leg voltage [V] for fixed counts. The carrier
// sweeps every value in [0, CARRIER_PEAK] at a uniform rate, so the leg is at
// +vdc/2 for the fraction clamp(u/peak) of the period and at -vdc/2 for
// 1 - clamp(max(u, l)/peak). The result lies within +-vdc/2.
inline double leg_average_voltage(double upper, double lower, double vdc)
{
    const double fu = std::clamp(upper / CARRIER_PEAK, 0.0, 1.0);
    const double fl = std::clamp(lower / CARRIER_PEAK, 0.0, 1.0);
    return 0.5 * vdc * (fu - (1.0 - std::max(fu, fl)));
}

}  // namespace host
