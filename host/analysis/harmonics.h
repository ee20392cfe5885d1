// The harmonic content of the three phase currents over a window of time.
#pragma once

#include "host/analysis/history.h"

namespace host {

constexpr int THD_HIGHEST = 50;  // highest harmonic counted in the THD

struct phase_harmonics {
    double thd[3];            // [%] harmonics 2..THD_HIGHEST against the fundamental; NaN without one
    double positive_sequence;  // [A] amplitude of the fundamental's positive-sequence component
    double negative_sequence;  // [A] amplitude of its negative-sequence component
};

// Of the phase currents a, b, c over [a, b] of the kept samples (clamped to
// them, both ends interpolated as sample_window.h cuts; NaN figures if
// nothing is left), read where they lie. With the fundamental phasors Ia,
// Ib, Ic (y = A cos(w t + phi) gives A e^{j phi}) and a = e^{j 2 pi / 3}:
// positive (Ia + a Ib + a^2 Ic) / 3, negative (Ia + a^2 Ib + a Ic) / 3.
phase_harmonics analyse_phases(const phase_history& h, double a, double b);

}  // namespace host
