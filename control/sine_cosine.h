// The sine and cosine of the synchronous angle, formed once per update and
// shared by the measurement and the modulation stage.
//
// The build chooses where they come from (DQ_SINCOS): the C library's sin
// and cos (DQ_SINCOS_EXACT=0, the default) or the block's own correctly
// rounded pair, control/exact_sine_cosine.h (DQ_SINCOS_EXACT=1), which gives
// the same bits on every platform.
#pragma once

#include <cmath>

#include "control/float_arithmetic.h"

namespace control {

struct sine_cosine {
    double sin;  // sin(theta)
    double cos;  // cos(theta)
};

// Correctly rounded sin x and cos x (control/exact_sine_cosine.h).
sine_cosine exact_sine_cosine(double x);

// sin(theta) and cos(theta), sine first.
inline sine_cosine angle_sine_cosine(double theta)
{
#if defined(DQ_SINCOS_EXACT) && DQ_SINCOS_EXACT
    return exact_sine_cosine(theta);
#else
    sine_cosine out;
    out.sin = std::sin(theta);
    out.cos = std::cos(theta);
    return out;
#endif
}

}  // namespace control
