// The harmonic content of the three phase currents over a window of time.
#pragma once

#include <cstddef>

namespace host {

constexpr int THD_HIGHEST = 50;  // highest harmonic counted in the THD

struct phase_harmonics {
    double thd[3];            // [%] harmonics 2..THD_HIGHEST against the fundamental; NaN without one
    double positive_sequence;  // [A] amplitude of the fundamental's positive-sequence component
    double negative_sequence;  // [A] amplitude of its negative-sequence component
};

// Of the phase currents a, b, c sampled at t, n samples each (the window's
// span is taken as it is; NaN figures for fewer than two samples). With the fundamental
// phasors Ia, Ib, Ic (y = A cos(w t + phi) gives A e^{j phi}) and
// a = e^{j 2 pi / 3}: positive (Ia + a Ib + a^2 Ic) / 3, negative
// (Ia + a^2 Ib + a Ic) / 3.
// `threads`: at most that many work on it (fourier.h).
phase_harmonics analyse_phases(const double* t, const double* ia, const double* ib, const double* ic, std::size_t n,
                               unsigned threads);

}  // namespace host
