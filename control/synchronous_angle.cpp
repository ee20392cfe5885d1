/*
 * Steps and wraps a caller-held angle; one subtraction suffices while theta starts below
 * PI_APPROX.
 */
#include "control/synchronous_angle.h"

namespace control {

double advance_angle(double theta)
{
    double next = theta + ANGLE_STEP;
    if (next >= PI_APPROX) {
        next = next - TWO_PI_APPROX;
    }
    return next;
}

}  // namespace control
