/*
 * Holds the gate state of one run: latch records each phase's counts, edges_until turns them into
 * breakpoint times, and value gives the voltage of a gate that is_gate has decoded from its name.
 * Counts must be latched before edges_until covers their window, since a window already passed is
 * not searched again.
 */
#include "host/ngspice/stage_gates.h"

#include <algorithm>

namespace host {

stage_gates::stage_gates(const power_stage_options& o) : o_(o), switches_(switches_per_phase(o.topology)) {}

void stage_gates::latch(double t, const double* upper, const double* lower)
{
    for (int p = 0; p < 3; ++p) {
        history_[p].latch(t, upper[p], lower[p]);
    }
}

void stage_gates::edges_until(double to, std::vector<double>& times)
{
    // Written so that a NaN also returns here and leaves until_ as it was.
    if (!(to > until_)) {
        return;
    }
    const std::size_t first = times.size();
    for (int p = 0; p < 3; ++p) {
        for (int k = 0; k < switches_; ++k) {
            scratch_.clear();
            dropped_ += host::gate_edges(o_.topology, history_[p], k, o_.dead_time, until_, to, scratch_);
            edges_ += scratch_.size();
            for (const gate_edge& e : scratch_) {
                times.push_back(e.t);
            }
        }
    }
    std::sort(times.begin() + static_cast<std::ptrdiff_t>(first), times.end());
    // Edges of several gates can share one time. Only the part appended by this call is sorted and
    // thinned.
    times.erase(std::unique(times.begin() + static_cast<std::ptrdiff_t>(first), times.end()), times.end());
    until_ = to;
}

bool stage_gates::is_gate(const char* name, int& phase, int& k) const
{
    // "vgate_" + phase letter + switch number
    const char* prefix = "vgate_";
    for (int i = 0; i < 6; ++i) {
        // A name shorter than the prefix fails at its closing zero, so nothing past it is read.
        if (name[i] != prefix[i]) {
            return false;
        }
    }
    const char x = name[6];
    const char n = x ? name[7] : '\0';
    if (x < 'a' || x > 'c' || n < '1' || n > static_cast<char>('0' + switches_) || name[8] != '\0') {
        return false;
    }
    phase = x - 'a';
    k = n - '1';
    return true;
}

double stage_gates::value(int phase, int k, double t) const
{
    return gate_at(o_.topology, history_[phase], k, o_.dead_time, t) ? o_.gate_on : o_.gate_off;
}

}  // namespace host
