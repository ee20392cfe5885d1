// Fourier integrals of sampled signals, for the harmonic analysis of the
// phase currents.
//
// The samples y_c[k] at times t[k] (strictly increasing, not necessarily
// evenly spaced) are joined by straight lines, and the integral of that
// polyline times e^{-j h omega t} is taken exactly, segment by segment:
// coarse or uneven samples give the harmonics of that polyline rather than
// aliases. On a segment [t_k, t_k + dt] with theta = h omega dt,
//   integral = dt e^{-j h omega t_k} (y_k A(theta) + y_{k+1} e^{-j theta} conj(A(theta)))
//   A(theta) = integral_0^1 (1 - u) e^{-j theta u} du = sum_n (-j theta)^n / (n + 2)!
// so the integral is a direct sum over the samples, each with one weight
// per harmonic,
//   sum_k y_k (dt_prev conj(A(prev)) + dt_next A(next)) e^{-j h omega t_k},
// the weight of a sample between two segments of one length dt being the
// real (dt_prev + dt_next) Re(A). Two segments count as one length when they
// differ by no more than the rounding of the sample times themselves
// (samples at k * step are evenly spaced, whatever their last bits), and
// along such a run e^{-j h omega t} goes from one sample to the next by one
// complex product per harmonic, worked out anew from the time every
// ANCHOR_EVERY samples.
//
// The samples are read with a stride (every stride-th double), so that
// interleaved records can be analysed where they lie.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace host {

constexpr int MAX_HARMONICS = 50;

using fourier_sums = std::vector<std::vector<std::complex<double>>>;  // [channel][h - 1]

// n samples, sample k of channel c at y[c][k * stride], its time at t[k * stride].
struct strided_samples {
    const double* t;
    const double* y[3];
    std::size_t stride;
    std::size_t n;
};

// Adds to sums[c][h - 1] the integral over [t[0], t[n - 1]] of y_c(t)
// e^{-j h omega t} dt for h = 1..sums[c].size() (at most MAX_HARMONICS) and
// every channel c < sums.size() (one to three). n < 2 adds nothing.
void add_fourier_integrals(const strided_samples& s, double omega, fourier_sums& sums);

// sums[c][h - 1] = integral over [t[0], t[n - 1]] of y_c(t) e^{-j h omega t} dt
// for h = 1..count and the channels c < channels (one to three), t and
// every ys[c] holding n samples one after the other.
void fourier_integrals(const double* t, std::size_t n, const double* const* ys, std::size_t channels, double omega,
                       int count, fourier_sums& sums);

}  // namespace host
