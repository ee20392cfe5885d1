/*
 * Checks the values of each step and the currents at the end of the run, and throws on the first
 * one that is unusable. A cheap pass over the whole step comes first; only when it fails do the
 * slower checks run, to find the value and name it in the message.
 */
#include "host/port/finite_guard.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "dq_block_contract.h"

namespace host {

namespace {

const char* const PHASES[3] = {"ia", "ib", "ic"};
const char* const LEGS[3] = {"v_leg_a", "v_leg_b", "v_leg_c"};

std::string number(double v)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.4g", v);
    return buf;
}

[[noreturn]] void stop(double t, const std::string& what)
{
    throw non_finite_error("the run stopped at t = " + number(t) + " s (simulated): " + what);
}

// The slot table expands to one if per row, so the names follow the contract header without a
// second list here.
const char* output_name(int slot)
{
#define DQ_FINITE_OUTPUT_NAME(s, name, unit, description) \
    if (slot == (s)) {                                    \
        return name;                                      \
    }
    DQ_OUTPUT_SLOT_TABLE(DQ_FINITE_OUTPUT_NAME)
#undef DQ_FINITE_OUTPUT_NAME
    return "?";
}

// Finiteness is tested first because NaN compares false with any limit and would pass the second
// test.
void check_currents(double t, const double* i)
{
    for (int p = 0; p < 3; ++p) {
        if (!std::isfinite(i[p])) {
            stop(t, std::string("the phase current ") + PHASES[p] + " is " + number(i[p]));
        }
        if (std::fabs(i[p]) > MAX_CURRENT) {
            stop(t, std::string("the phase current ") + PHASES[p] + " is " + number(i[p]) + " A, beyond the " +
                        number(MAX_CURRENT) + " A the analysis can take");
        }
    }
}

// Whether every value of the call is finite and no current beyond
// MAX_CURRENT, in one pass without a branch per value: x * 0 is 0 for a
// finite x and NaN otherwise.
bool all_fine(const step_record& r)
{
    double zero = 0.0, largest = 0.0;
    for (int p = 0; p < 3; ++p) {
        // Relies on ia, ib and ic lying in consecutive input slots.
        const double i = r.inputs[DQ_IN_IA + p];
        zero += i * 0.0 + r.leg[p] * 0.0;
        // std::max keeps the old value when the new one is NaN; the sum in zero is what catches
        // that case. This needs IEEE arithmetic: a build that assumes finite values may fold x * 0
        // to 0.
        largest = std::max(largest, std::fabs(i));
    }
    for (int k = 0; k < DQ_OUTPUT_VALUE_SLOTS; ++k) {
        zero += r.outputs[k] * 0.0;
    }
    return zero == 0.0 && largest <= MAX_CURRENT;
}

}  // namespace

void finite_guard::step(const step_record& r)
{
    if (all_fine(r)) {
        return;
    }
    // The order decides which value is named when several are bad: currents, then the block's
    // outputs, then the leg voltages.
    check_currents(r.sim_time, r.inputs + DQ_IN_IA);
    for (int k = 0; k < DQ_OUTPUT_VALUE_SLOTS; ++k) {
        if (!std::isfinite(r.outputs[k])) {
            stop(r.sim_time, std::string("the block's output ") + output_name(k) + " is " + number(r.outputs[k]));
        }
    }
    for (int p = 0; p < 3; ++p) {
        if (!std::isfinite(r.leg[p])) {
            stop(r.sim_time, std::string("the leg voltage ") + LEGS[p] + " is " + number(r.leg[p]));
        }
    }
}

void finite_guard::finish(const run_end& end)
{
    check_currents(end.time, end.currents);
}

}  // namespace host
