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
// so each sample carries one weight per harmonic: dt_prev conj(A(prev)) +
// dt_next A(next), times e^{-j h omega t_k}.
//
// Between two segments of the same length that weight is real, 2 dt Re(A),
// and such evenly spaced samples are taken a block at a time: with u the
// time from the block's middle t_c, scaled to [-1, 1] by the block's half
// length U,
//   sum_i y_i e^{-j h omega (t_c + U u_i)}
//     = e^{-j h omega t_c} sum_m (-j h omega U)^m / m! sum_i y_i u_i^m,
// the moments sum_i y_i u_i^m taken up to m = MOMENTS - 1; the block is
// short enough that h omega U <= MAX_PHASE for every harmonic, so that the
// terms left out are below 1e-16 of the samples.
//
// Long windows are cut into chunks of a fixed number of samples that are
// summed in order, and the chunks may be worked on by several threads (up
// to `threads`, and to MAX_FOURIER_THREADS): the result does not depend on
// how many.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace host {

constexpr int MAX_HARMONICS = 50;
constexpr unsigned MAX_FOURIER_THREADS = 8;

// sums[c][h - 1] = integral over [t[0], t[n - 1]] of y_c(t) e^{-j h omega t} dt
// for h = 1..count (count <= MAX_HARMONICS) and the channels c < channels
// (one to three), t and every ys[c] holding n samples. n < 2 gives zeros.
void fourier_integrals(const double* t, std::size_t n, const double* const* ys, std::size_t channels, double omega,
                       int count, std::vector<std::vector<std::complex<double>>>& sums,
                       unsigned threads = MAX_FOURIER_THREADS);

}  // namespace host
