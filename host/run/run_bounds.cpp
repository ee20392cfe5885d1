/*
 * Converts a scenario's duration and step into a whole number of host steps.
 */
#include "host/run/run_bounds.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace host {

std::size_t host_step_count(const scenario& s)
{
    validate(s);
    const double x = s.duration / s.step;
    // Written as a negation so that NaN is refused too.
    if (!(x <= MAX_HOST_STEPS)) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "duration / step = %.3g host steps, more than the 2^53 = %.3g that the built-in engine can "
                      "count exactly: take a longer step or a shorter duration",
                      x, MAX_HOST_STEPS);
        throw std::invalid_argument(text);
    }
    const double r = std::round(x);
    // Absorbs division error: 0.07 / 0.01 gives 7.000000000000001, which counts as 7 where ceil
    // alone would give 8. A true fraction such as 2.5 becomes 3.
    if (std::fabs(x - r) <= 1e-9 * r) {
        return static_cast<std::size_t>(r);
    }
    return static_cast<std::size_t>(std::ceil(x));
}

}  // namespace host
