/*
 * Turns a run's numbers into a step count or into a refusal that names the value, the bound and
 * what to change. The two check functions throw before a run, while ngspice_points_exceeded hands
 * its text back, so its caller decides how to stop. host_step_count validates its scenario; the
 * checks take bare numbers and rely on positive steps and periods.
 */
#include "host/config/run_bounds.h"

#include <cmath>
#include <cstdio>

namespace host {

namespace {

std::string seconds(double v)
{
    return readable(v) + " s";
}

}  // namespace

std::size_t host_step_count(const scenario& s)
{
    validate(s);
    const double x = s.duration / s.step;
    // Comes before the casts below, since converting a double too large for size_t is undefined. A
    // quotient that overflowed to infinity is refused here too.
    if (!(x <= MAX_EXACT_HOST_STEPS)) {
        throw limit_error("duration / step = " + readable(x) + " host steps, more than the 2^53 = " +
                          readable(MAX_EXACT_HOST_STEPS) +
                          " that the built-in engine can count exactly: take a longer step or a shorter duration");
    }
    const double r = std::round(x);
    // A quotient such as 700000.0000000001 means 700000 steps, where ceil alone would give 700001.
    // The tolerance is relative, 0.0007 in this case; 2.5 lies 0.5 from its rounded value 3, so it
    // goes on to ceil.
    if (std::fabs(x - r) <= 1e-9 * r) {
        return static_cast<std::size_t>(r);
    }
    return static_cast<std::size_t>(std::ceil(x));
}

std::string readable(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4g", v);
    return buf;
}

void check_builtin_run(double duration, double step, double carrier_period, const run_limits& limits)
{
    const std::string run = "--duration " + seconds(duration) + " with --step " + seconds(step);
    const double periods = step / carrier_period;
    if (periods > limits.max_periods_per_step) {
        throw limit_error(run + ": each host step crosses " + readable(periods) + " carrier periods (of " +
                          seconds(carrier_period) + "), more than the " + readable(limits.max_periods_per_step) +
                          " a step may cross; make --step at most " +
                          seconds(limits.max_periods_per_step * carrier_period));
    }
    // Rounded up without the tolerance of host_step_count, so this count can be one higher. A
    // count equal to the bound passes.
    const double steps = std::ceil(duration / step);
    if (steps > limits.max_host_steps) {
        throw limit_error(run + " is " + readable(steps) + " host steps, more than the " +
                          readable(limits.max_host_steps) + " a run may take; shorten --duration to at most " +
                          seconds(limits.max_host_steps * step) + " or make --step longer");
    }
}

void check_ngspice_run(double duration, double max_step, double longest_step, const run_limits& limits)
{
    // The negated range test also refuses NaN, which a plain pair of < and > tests would let
    // through. Zero passes here and is exempted from the lower bound below.
    if (!(max_step >= 0.0 && max_step <= limits.max_ngspice_step)) {
        throw limit_error("--max-step " + seconds(max_step) + " is not a step ngspice can take: give one from " +
                          seconds(limits.min_ngspice_step) + " to " + seconds(limits.max_ngspice_step) +
                          " (one carrier period: ngspice stops at every carrier edge anyway), or 0 for ngspice's "
                          "own choice");
    }
    if (max_step != 0.0 && max_step < limits.min_ngspice_step) {
        throw limit_error("--max-step " + seconds(max_step) + " is below the smallest step ngspice may be asked for, " +
                          seconds(limits.min_ngspice_step) + "; give at least " + seconds(limits.min_ngspice_step) +
                          ", or 0 for ngspice's own choice");
    }
    // With longest_step = 1e-4 s, a duration of 2000 s needs 2e7 points against the default 1e7,
    // and the message offers 1e7 * 1e-4 = 1000 s.
    const double points = duration / longest_step;
    if (points > limits.max_ngspice_points) {
        throw limit_error("--engine ngspice with --duration " + seconds(duration) + " takes at least " +
                          readable(points) + " time points (one per " + seconds(longest_step) + "), more than the " +
                          readable(limits.max_ngspice_points) +
                          " a run may take (ngspice keeps every point in memory); shorten --duration to at most " +
                          seconds(limits.max_ngspice_points * longest_step) +
                          (max_step != 0.0 ? " or make --max-step longer" : ""));
    }
}

std::string ngspice_points_exceeded(std::size_t points, double t, double duration, const run_limits& limits)
{
    // Reaching the bound is already a refusal, whereas check_ngspice_run accepts an equal
    // estimate. t and duration only fill the text, so the caller must know that the run has not
    // ended.
    if (static_cast<double>(points) < limits.max_ngspice_points) {
        return {};
    }
    return "ngspice took " + readable(static_cast<double>(points)) + " time points by t = " + seconds(t) + " of " +
           seconds(duration) + ", the most a run may take (ngspice keeps every point in memory); shorten --duration";
}

}  // namespace host
