// The bounds of a run, checked before it starts (and, for ngspice, whose
// steps are its own choice, while it runs: host/ngspice). A refusal says
// which bound, with readable numbers, and what to change.
//
//   host steps           at most 2e9 (the built-in engine; a few minutes of
//                        work; 200 s at 1 us is 2e8)
//   carrier periods      at most 100 crossed in one host step (a step of at
//   per host step        most 10 ms): each one crossed is work inside the step
//   ngspice time points  at most 1e7: ngspice keeps every point in memory,
//                        32 bytes each (the time and three currents), so
//                        1e7 are 320 MB; the default 0.7 s run takes 3.1e5
//   ngspice's smallest   --max-step at least 1e-9 s (or 0: ngspice chooses)
//   step
//   ngspice's longest    --max-step at most 1e-4 s, one carrier period: the
//   step                 engine makes ngspice stop at every carrier edge
//                        anyway, and ngspice fails on some far longer ones
//                        (1e5 s with a 2 ms run)
//
// The built-in engine also counts its host steps k and calls the block at
// k * step, which stays exact while k fits the 53-bit significand of a
// double (MAX_EXACT_HOST_STEPS; the bound above is far below it).
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

#include "host/config/scenario.h"

namespace host {

struct run_limits {
    double max_host_steps = 2e9;
    double max_periods_per_step = 100.0;
    double max_ngspice_points = 1e7;
    double min_ngspice_step = 1e-9;  // [s]
    double max_ngspice_step = 1e-4;  // [s], one carrier period
};

constexpr double MAX_EXACT_HOST_STEPS = 9007199254740992.0;  // 2^53

// A run refused by a bound: which bound and what to change.
class limit_error : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Number of host steps of a built-in run: duration / step, rounded up unless
// it is an integer up to rounding. Validates the scenario; throws
// limit_error when the count exceeds MAX_EXACT_HOST_STEPS.
std::size_t host_step_count(const scenario& s);

// The built-in engine: duration and step [s], the carrier period [s].
void check_builtin_run(double duration, double step, double carrier_period, const run_limits& limits = {});

// The ngspice engine: max_step [s] as given (0: ngspice chooses), and the
// longest step ngspice takes with it [s] (the smaller of max_step and the
// print step), so that duration / longest_step points are the least a run
// takes.
void check_ngspice_run(double duration, double max_step, double longest_step, const run_limits& limits = {});

// While ngspice runs: the refusal once it has taken the most time points a
// run may take and has not reached the end ("" otherwise). t: the simulated
// time reached [s].
std::string ngspice_points_exceeded(std::size_t points, double t, double duration, const run_limits& limits = {});

// A number for a message: at most four significant digits ("1e+15",
// "0.0001", "2.5e+06").
std::string readable(double v);

}  // namespace host
