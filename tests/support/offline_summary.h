// The analysis of a whole recorded trace, kept as the reference for the
// online summary (host/analysis/online_summary.h): the same figures from
// every sample at once, written as converter_sim computed them before it
// streamed its trace. Also the building blocks the tests use on recorded
// traces: d-q currents, window means and harmonics.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

#include "host/analysis/summary.h"

namespace offline {

// One column per quantity; sample k of every column belongs to time[k].
// time is strictly increasing but not necessarily evenly spaced.
struct trace {
    std::vector<double> time;        // [s]
    std::vector<double> ia, ib, ic;  // phase currents [A]
    // Leg voltages against the DC midpoint [V], mean over the interval from
    // this sample to the next; empty if the trace has none.
    std::vector<double> va, vb, vc;
    // Block outputs after the call at time[k] (held values between updates).
    std::vector<double> id_ref, iq_ref, id_meas, iq_meas;  // [A]
    std::vector<double> theta;                             // [rad]

    std::size_t size() const { return time.size(); }
};

// Mean, error, ripple, overshoot, settling and THD per stage (the fields of
// host::summary that existed before the flags; the flags stay at their
// defaults).
host::summary summarize(const trace& t);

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

}  // namespace offline
