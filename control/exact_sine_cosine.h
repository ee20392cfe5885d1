// A double-precision sine and cosine of the block's own that round correctly
// (to nearest, ties to even) and give the same bits on every platform,
// compiler and processor: plain IEEE binary64 operations and integer
// arithmetic only, no fused multiply-add, no wider precision, no maths
// library. docs/sine-cosine.md gives the algorithm and its error bounds.
//
// What it returns, for every double x:
// - x finite: sin x and cos x each rounded correctly. The fast path
//   decides all but about one argument in a thousand; the accurate path
//   decides the rest for every argument that has been checked against MPFR
//   (see exact_sine_cosine_accurate) and, where it could not decide, would
//   return its own rounding of a result within 2^-250 of the true value.
// - x = +0 or -0: sin keeps the sign of the zero, cos is 1.
// - 0 < |x| < 2^-27 (subnormals included): sin x = x and cos x = 1, which
//   are the correctly rounded values there.
// - x NaN or infinite: both are NaN.
#pragma once

#include "control/float_arithmetic.h"
#include "control/sine_cosine.h"

namespace control {

// [rad] largest |x| that the fast path reduces (j of x = j pi/512 + r stays
// below 2^22); beyond it every argument takes the accurate path.
constexpr double EXACT_SINE_COSINE_FAST_LIMIT = 0x1p14;

// [rad] below this |x|, sin x rounds to x and cos x to 1.
constexpr double EXACT_SINE_COSINE_TINY = 0x1p-27;

// sin x and cos x, correctly rounded: the fast path, and the accurate path
// for what the fast path cannot decide.
sine_cosine exact_sine_cosine(double x);

// The fast path alone: a double-double evaluation with a rounding test.
// Returns true with both values correctly rounded in out; false, with out
// unspecified, when the test cannot decide the sine or the cosine or when
// |x| > EXACT_SINE_COSINE_FAST_LIMIT. NaN and infinite x give NaNs and true.
bool exact_sine_cosine_fast(double x, sine_cosine& out);

// What the fast path rounds, for tools that check its error bounds: sin x
// lies within sin_error of sin_hi + sin_lo, cos x within cos_error of
// cos_hi + cos_lo (sin_hi = fl(sin_hi + sin_lo), likewise cos_hi).
struct sine_cosine_expansion {
    double sin_hi;
    double sin_lo;
    double cos_hi;
    double cos_lo;
    double sin_error;
    double cos_error;
};

// The fast path's expansions for EXACT_SINE_COSINE_TINY <= |x| <=
// EXACT_SINE_COSINE_FAST_LIMIT; false, with out unspecified, for any other x.
bool exact_sine_cosine_fast_expansion(double x, sine_cosine_expansion& out);

// The accurate path alone: a 256-bit fixed-point evaluation. Returns true
// when both roundings are decided (the values in out are then the correctly
// rounded ones); false when one of them is not, with out holding the
// nearest doubles to the computed values. Every argument checked so far
// decides (tools/sincos_check).
bool exact_sine_cosine_accurate(double x, sine_cosine& out);

}  // namespace control
