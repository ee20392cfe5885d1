// The simulation host's engines: what a run takes, what it gives back, and
// the analysis of its result.
//
// A run closes the loop between the control block (reached only through its
// `simuser` entry, see block_loader.h) and a model of the converter and its
// load. The host calls the block once per host step, at the START of the
// step, with sim_time = step start, time_step = host step and the inputs
// (DC-link voltage, phase currents a, b, c at that instant); the counts that
// the block returns drive the legs (carrier.h) until its next call.
//
// Engines:
//   run_builtin   exact piecewise solution of the three-level converter with a
//                 balanced star R-L load, isolated neutral (engine.cpp)
//   (others, e.g. a circuit simulator, produce the same trace type)
//
// A trace holds samples that need not be evenly spaced in time: summarize()
// and the writers integrate over the samples (time-weighted), so any engine's
// accepted time points serve.
#pragma once

#include <complex>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "dq_block_contract.h"
#include "loader/block_loader.h"

namespace host {

using loader::simuser_fn;

// The block's synchronous frequency [Hz]: the analysis turns phase currents
// into d-q currents in the block's frame and measures harmonics of it.
constexpr double GRID_FREQUENCY = 60.0;

enum class model_kind { switching, averaged };

const char* model_name(model_kind m);

// The circuit and the run. validate() throws std::invalid_argument naming the
// first bad value (non-positive duration, step, L or vdc; negative R; a
// non-finite value).
struct scenario {
    double duration = 0.7;  // [s]
    double step = 1e-6;     // host step [s]
    double vdc = 600.0;     // DC-link voltage [V], split into two equal halves
    double r = 10.0;        // load resistance per phase [Ohm]
    double l = 0.01;        // load inductance per phase [H]
};

void validate(const scenario& s);

// One column per quantity; sample k of every column belongs to time[k].
// time is strictly increasing but not necessarily evenly spaced.
struct trace {
    std::vector<double> time;        // [s]
    std::vector<double> ia, ib, ic;  // phase currents [A]
    // Leg voltages against the DC midpoint [V], mean over the interval from
    // this sample to the next; empty if the engine has none.
    std::vector<double> va, vb, vc;
    // Block outputs after the call at time[k] (held values between updates).
    std::vector<double> id_ref, iq_ref, id_meas, iq_meas;  // [A]
    std::vector<double> theta;                             // [rad]

    std::size_t size() const { return time.size(); }
    bool has_leg_voltages() const { return !va.empty(); }
    void reserve(std::size_t n);
};

// Called now and then during a run with the fraction done, 0..1.
using progress_fn = std::function<void(double fraction)>;

// Runs the built-in converter model in closed loop with the block. The trace
// has one sample per host step (its start: currents at that instant, block
// outputs of that call, leg voltages just after it) plus the final instant.
trace run_builtin(const scenario& s, simuser_fn block, model_kind model, const progress_fn& progress = {});

// The reference stages found in a trace and what the currents did in each.
struct axis_summary {
    double ref = 0.0;         // reference in the stage [A]
    double step = 0.0;        // reference change at the stage start [A]
    double mean = 0.0;        // time-weighted mean over the last 20 ms [A]
    double error = 0.0;       // mean - ref [A]
    double ripple_pp = 0.0;   // max - min over the last 20 ms [A]
    double overshoot = 0.0;   // [% of |step|]; NaN without a step
    double settling = 0.0;    // 2 % settling time after the stage start [s]; NaN if it never settles
};

struct stage_summary {
    double start = 0.0, end = 0.0;  // [s]
    axis_summary d, q;
    double thd[3] = {0.0, 0.0, 0.0};  // phase a, b, c current THD up to the 50th harmonic [%]; NaN if too short
};

struct summary {
    std::vector<stage_summary> stages;
};

summary summarize(const trace& t, const scenario& s);

// Building blocks of summarize(), for the writers and the tests.

// The phase currents as d-q currents in the block's rotating frame: the angle
// the block reports, advanced at GRID_FREQUENCY from the sample where it
// last changed, with the block's amplitude-invariant transform.
void dq_currents(const trace& t, std::vector<double>& id, std::vector<double>& iq);

// Time-weighted mean of y over [a, b] (samples joined by straight lines).
double window_mean(const std::vector<double>& time, const std::vector<double>& y, double a, double b);

// Complex amplitude of the component of y at frequency f over [a, b]:
// (2 / (b - a)) * integral of y(t) e^{-j 2 pi f t} dt, so that
// y = A cos(2 pi f t + phi) gives A e^{j phi}.
std::complex<double> harmonic(const std::vector<double>& time, const std::vector<double>& y, double a, double b,
                              double f);

// THD [%] of y over [a, b] with GRID_FREQUENCY as fundamental, harmonics 2..50.
double thd_percent(const std::vector<double>& time, const std::vector<double>& y, double a, double b);

}  // namespace host
