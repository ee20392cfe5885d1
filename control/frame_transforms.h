// Transforms between the phase frame (a, b, c), the stationary frame
// (alpha, beta) and the rotating frame (d, q). Amplitude-invariant.
//
// s and c are sin(theta) and cos(theta) of the same update. The forward and
// inverse Clarke transforms use different approximations of sqrt(3), so an
// inverse applied to a forward result is not an identity in the last bits.
#pragma once

#include <cmath>

#include "control/float_arithmetic.h"

namespace control {

constexpr double CLARKE_DIVISOR = 3.0;         // (2 ia - ib - ic) / 3
constexpr double INV_SQRT3 = 0.57735026918963;  // fourteen digits; not the double nearest 1/sqrt(3)
constexpr double THREE = 3.0;                   // radicand of the inverse transform's sqrt(3)
constexpr double HALF = 0.5;
constexpr double MINUS_HALF = -0.5;

struct alpha_beta {
    double alpha;
    double beta;
};

struct dq_pair {
    double d;
    double q;
};

struct abc_triple {
    double a;
    double b;
    double c;
};

// alpha = ((ia + ia - ib) - ic) / 3
// beta  = (ib - ic) * INV_SQRT3
// Uses all three currents; does not assume they sum to zero.
inline alpha_beta clarke_transform(double ia, double ib, double ic)
{
    alpha_beta out;
    out.alpha = ((ia + ia - ib) - ic) / CLARKE_DIVISOR;  // ((ia + ia - ib) - ic) / 3
    out.beta = (ib - ic) * INV_SQRT3;                   // (ib - ic) / sqrt(3)
    return out;
}

// d = s * beta + c * alpha
// q = c * beta - s * alpha
inline dq_pair park_transform(double x_alpha, double x_beta, double s, double c)
{
    dq_pair out;
    out.d = s * x_beta + c * x_alpha;  // d = s*beta + c*alpha
    out.q = c * x_beta - s * x_alpha;  // q = c*beta - s*alpha
    return out;
}

// alpha = c * d - s * q
// beta  = c * q + s * d
inline alpha_beta inverse_park_transform(double x_d, double x_q, double s, double c)
{
    alpha_beta out;
    out.alpha = c * x_d - s * x_q;  // alpha = c*d - s*q
    out.beta = c * x_q + s * x_d;   // beta  = c*q + s*d
    return out;
}

// With k = sqrt(3.0) * 0.5:
// a = alpha
// b = k * beta - alpha * 0.5
// c = alpha * (-0.5) - k * beta
inline abc_triple inverse_clarke_transform(double x_alpha, double x_beta)
{
    const double k = std::sqrt(THREE) * HALF;  // sqrt(3)/2
    abc_triple out;
    out.a = x_alpha;                            // a = alpha
    out.b = k * x_beta - x_alpha * HALF;        // b = k*beta - alpha/2
    out.c = x_alpha * MINUS_HALF - k * x_beta;  // c = -alpha/2 - k*beta
    return out;
}

}  // namespace control
