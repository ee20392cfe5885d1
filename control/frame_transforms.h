// Transforms between the phase frame (a, b, c), the stationary frame
// (alpha, beta) and the rotating frame (d, q). Amplitude-invariant.
//
// s and c are sin(theta) and cos(theta) of the same update. The forward and
// inverse Clarke transforms use different approximations of sqrt(3), so an
// inverse applied to a forward result is not an identity in the last bits.
#pragma once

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
alpha_beta clarke_transform(double ia, double ib, double ic);

// d = s * beta + c * alpha
// q = c * beta - s * alpha
dq_pair park_transform(double x_alpha, double x_beta, double s, double c);

// alpha = c * d - s * q
// beta  = c * q + s * d
alpha_beta inverse_park_transform(double x_d, double x_q, double s, double c);

// With k = sqrt(3.0) * 0.5:
// a = alpha
// b = k * beta - alpha * 0.5
// c = alpha * (-0.5) - k * beta
abc_triple inverse_clarke_transform(double x_alpha, double x_beta);

}  // namespace control
