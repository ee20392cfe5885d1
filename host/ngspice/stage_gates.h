// The gate sources of a power stage during one run (power_stage.h): the
// counts each phase has held, the gate value ngspice asks for, and the gate
// edges ahead, which the engine sets as breakpoints.
//
// A gate source's value at t is a pure function of the latched counts,
// their recent history and t (gate_logic.h). The edges are found window by
// window, each window from where the last one ended to a time up to which
// the latched counts hold: every edge is found once, the delayed ones
// included, and so is every pulse that the dead time drops.
#pragma once

#include <cstddef>
#include <vector>

#include "host/config/power_stage_options.h"
#include "host/converter/gate_logic.h"

namespace host {

class stage_gates {
public:
    explicit stage_gates(const power_stage_options& o);

    // The counts of the block's call at t (upper[3], lower[3]).
    void latch(double t, const double* upper, const double* lower);
    // The gate edges in (the end of the last window, to], with the latched
    // counts taken to hold up to `to`, appended to `times` in order.
    void edges_until(double to, std::vector<double>& times);
    double scheduled_until() const { return until_; }

    // Whether `name` is one of the gate sources (vgate_a1 ...); its value at t.
    bool is_gate(const char* name, int& phase, int& k) const;
    double value(int phase, int k, double t) const;

    std::size_t dropped_pulses() const { return dropped_; }
    std::size_t gate_edges() const { return edges_; }

private:
    power_stage_options o_;
    int switches_;
    count_history history_[3];
    double until_ = 0.0;
    std::size_t dropped_ = 0, edges_ = 0;
    std::vector<gate_edge> scratch_;
};

}  // namespace host
