/*
 * Turns a d-q voltage command into three-level compare counts: inverse Park and Clarke give phase
 * voltages, a common offset centres them, and each is scaled to counts and split into two bands.
 * No state is kept between calls, and nothing is clamped.
 */
#include "modulation/carrier_count_modulator.h"

#include "control/frame_transforms.h"

namespace modulation {

phase_voltages min_max_offset(double va, double vb, double vc)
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
    // Phases of 300, -100 and -200 V give an offset of -50 V and become 250, -150 and -250 V, with
    // the extremes now symmetric about zero.
    const double offset = (min + max) * MIN_MAX_CENTRING;

    phase_voltages out;
    out.a = offset + va;
    out.b = offset + vb;
    out.c = offset + vc;
    return out;
}

double to_counts(double v, double u)
{
    // With u = 600 V, 250 V gives 13750 counts.
    return ((v + v) / u + COUNT_BIAS) * HALF_RANGE;
}

band_counts split_bands(double n)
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

modulator_output modulate(voltage_command command, double s, double c, double dc_link_voltage)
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
