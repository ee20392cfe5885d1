/*
 * Checks a scenario's numbers and gives the fixed names of models and engines; validate stops at
 * the first bad value in table order, so a message covers one value.
 */
#include "host/config/scenario.h"

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>

#include "host/config/run_options.h"

namespace host {

namespace {

std::string num(double v)
{
    std::ostringstream os;
    os << v;
    return os.str();
}

}  // namespace

const char* model_name(model_kind m)
{
    return m == model_kind::switching ? "switching" : "averaged";
}

// Declared in run_options.h, not in scenario.h.
const char* engine_name(engine_kind e)
{
    return e == engine_kind::builtin ? "builtin" : "ngspice";
}

void validate(const scenario& s)
{
    const struct {
        const char* name;
        double value;
        bool zero_allowed;
    } checks[] = {
        {"duration", s.duration, false}, {"step", s.step, false}, {"vdc", s.vdc, false},
        {"r", s.r, true},                {"l", s.l, false},
    };
    for (const auto& c : checks) {
        // Must come before the sign test, where NaN compares false and would pass.
        if (!std::isfinite(c.value)) {
            throw std::invalid_argument(std::string(c.name) + " must be a finite number, got " + num(c.value));
        }
        // Zero is allowed for r alone: r = 0 passes, while r = -1 and l = 0 throw.
        if (c.zero_allowed ? c.value < 0.0 : c.value <= 0.0) {
            throw std::invalid_argument(std::string(c.name) +
                                        (c.zero_allowed ? " must not be negative" : " must be positive") +
                                        ", got " + num(c.value));
        }
    }
}

}  // namespace host
