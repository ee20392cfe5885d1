// Carrier-count modulator: d-q voltage command to offset phase voltages and
// three-level carrier compare counts.
//
// Count scale: -vdc/2 -> 0, 0 V -> 7500, +vdc/2 -> 15000 counts. Counts keep
// their fractions and are not limited. Each count N is split into a lower
// band (the part up to 7500) and an upper band (the part above), so that
// lower + upper = N.
#pragma once

#include "control/float_arithmetic.h"
#include "control/frame_transforms.h"

namespace modulation {

constexpr double HALF_RANGE = 7500.0;          // [counts] count of 0 V and width of each band
constexpr double COUNT_BIAS = 1.0;             // shifts the normalised voltage from [-1, 1] to [0, 2]
constexpr double NO_COUNT = 0.0;               // [counts] an empty upper band
constexpr double MIN_MAX_CENTRING = -0.5;      // offset = (min + max) * (-0.5)

// [V] d-q voltage command of one update.
struct voltage_command {
    double vd;
    double vq;
};

struct phase_voltages {
    double a;  // [V]
    double b;  // [V]
    double c;  // [V]
};

struct band_counts {
    double lower;  // [counts] 0..7500 in the linear range
    double upper;  // [counts] 0..7500 in the linear range
};

struct modulator_output {
    phase_voltages v_ref;  // [V] phase voltages after the offset
    band_counts a;
    band_counts b;
    band_counts c;
};

// offset = (min(va, vb, vc) + max(va, vb, vc)) * (-0.5), then each phase plus offset.
inline phase_voltages min_max_offset(double va, double vb, double vc)
{
    double max;
    double min;
    if (va > vb) {
        max = va;
        min = vb;
    } else {
        max = vb;
        min = va;
    }
    if (vc > max) {
        max = vc;
    }
    if (min > vc) {
        min = vc;
    }
    const double offset = (min + max) * MIN_MAX_CENTRING;

    phase_voltages out;
    out.a = offset + va;
    out.b = offset + vb;
    out.c = offset + vc;
    return out;
}

// N = ((v + v) / u + 1) * 7500, with u the DC-link voltage [V].
inline double to_counts(double v, double u)
{
    return ((v + v) / u + COUNT_BIAS) * HALF_RANGE;
}

// N <= 7500: lower N, upper 0; otherwise lower 7500, upper N - 7500.
// A NaN count fails the test and gives lower 7500, upper NaN.
inline band_counts split_bands(double n)
{
    band_counts out;
    if (n <= HALF_RANGE) {
        out.lower = n;
        out.upper = NO_COUNT;
    } else {
        out.lower = HALF_RANGE;
        out.upper = n - HALF_RANGE;
    }
    return out;
}

// The whole stage: inverse Park with (s, c) of this update, inverse Clarke,
// min-max offset, counts against dc_link_voltage, band split; phases a, b, c.
inline modulator_output modulate(voltage_command command, double s, double c, double dc_link_voltage)
{
    const control::alpha_beta v_ab = control::inverse_park_transform(command.vd, command.vq, s, c);
    const control::abc_triple v_abc = control::inverse_clarke_transform(v_ab.alpha, v_ab.beta);

    modulator_output out;
    out.v_ref = min_max_offset(v_abc.a, v_abc.b, v_abc.c);
    out.a = split_bands(to_counts(out.v_ref.a, dc_link_voltage));
    out.b = split_bands(to_counts(out.v_ref.b, dc_link_voltage));
    out.c = split_bands(to_counts(out.v_ref.c, dc_link_voltage));
    return out;
}

}  // namespace modulation
