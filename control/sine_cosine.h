// The sine and cosine of the synchronous angle, formed once per update and
// shared by the measurement and the modulation stage.
#pragma once

#include <cmath>

#include "control/float_arithmetic.h"

namespace control {

struct sine_cosine {
    double sin;  // sin(theta)
    double cos;  // cos(theta)
};

// The C library's double-precision sine and cosine, sine first.
inline sine_cosine angle_sine_cosine(double theta)
{
    sine_cosine out;
    out.sin = std::sin(theta);
    out.cos = std::cos(theta);
    return out;
}

}  // namespace control
