#include "control/frame_transforms.h"

#include <cmath>

namespace control {

alpha_beta clarke_transform(double ia, double ib, double ic)
{
    alpha_beta out;
    out.alpha = ((ia + ia - ib) - ic) / CLARKE_DIVISOR;  // ((ia + ia - ib) - ic) / 3
    out.beta = (ib - ic) * INV_SQRT3;                   // (ib - ic) / sqrt(3)
    return out;
}

dq_pair park_transform(double x_alpha, double x_beta, double s, double c)
{
    dq_pair out;
    out.d = s * x_beta + c * x_alpha;  // d = s*beta + c*alpha
    out.q = c * x_beta - s * x_alpha;  // q = c*beta - s*alpha
    return out;
}

alpha_beta inverse_park_transform(double x_d, double x_q, double s, double c)
{
    alpha_beta out;
    out.alpha = c * x_d - s * x_q;  // alpha = c*d - s*q
    out.beta = c * x_q + s * x_d;   // beta  = c*q + s*d
    return out;
}

abc_triple inverse_clarke_transform(double x_alpha, double x_beta)
{
    const double k = std::sqrt(THREE) * HALF;  // sqrt(3)/2
    abc_triple out;
    out.a = x_alpha;                             // a = alpha
    out.b = k * x_beta - x_alpha * HALF;         // b = k*beta - alpha/2
    out.c = x_alpha * MINUS_HALF - k * x_beta;   // c = -alpha/2 - k*beta
    return out;
}

}  // namespace control
