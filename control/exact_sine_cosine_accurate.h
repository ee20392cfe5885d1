// The accurate path of the correctly rounded sine and cosine, for the fast
// path's fallback: only the values that the fast path could not decide.
#pragma once

#include "control/float_arithmetic.h"
#include "control/sine_cosine.h"

namespace control {

// Sets out.sin when want_sin and out.cos when want_cos (the other field is
// left as it is), each correctly rounded when the function returns true; see
// exact_sine_cosine_accurate in control/exact_sine_cosine.h.
bool accurate_sine_cosine_parts(double x, bool want_sin, bool want_cos, sine_cosine& out);

}  // namespace control
