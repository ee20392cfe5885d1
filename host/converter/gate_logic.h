// The gates of a bridge's switches from the block's counts: per phase the
// level of the carrier compare (carrier.h, the same logic as the ideal
// legs), then the topology's switch table, then the dead time.
//
// Switches of a phase are numbered from the positive rail down:
//   two-level   1 upper, 2 lower                     level +1: 1;  -1: 2
//   NPC, T-type 1 to dc_p, 2 and 3 to the midpoint   level +1: 1 2;  0: 2 3;  -1: 3 4
//               (T-type: 2 and 3 the back-to-back midpoint pair), 4 to dc_n
// The complementary pairs are (1, 2) for two-level and (1, 3), (2, 4) for
// the three-level stages: in every level exactly one switch of a pair is
// commanded on.
//
// Two-level: the leg is at +vdc/2 while the sum of the two bands is above
// the carrier scaled to 0...15000 (upper + lower > 2 c), else at -vdc/2. Its
// carrier-period mean is the three-level leg's: (N - 7500) / 7500 * vdc/2 for
// a count N within 0...15000.
//
// Dead time td: a correct on-delay. A switch is on at t only when its
// command has been on without a break over the whole [t - td, t]; it turns
// off with its command. A command pulse no longer than td never turns the
// switch on (a dropped pulse). Since a pair's commands are complementary,
// the two switches of a pair are never on together. td = 0 gives exactly the
// command.
//
// Everything here is a pure function of the counts a phase has held (their
// recent history, count_history) and the time.
#pragma once

#include <cstddef>
#include <vector>

#include "host/config/power_stage_options.h"

namespace host {

constexpr int MAX_SWITCHES_PER_PHASE = 4;

// 2 for two-level, 4 for NPC and T-type.
int switches_per_phase(topology t);

// Level of a phase (+1, 0 or -1; two-level: +1 or -1) for the counts of the
// upper and lower band against the carrier value c [counts].
int phase_level(topology t, double upper, double lower, double c);

// Whether switch k (0-based, from the positive rail down) is commanded on
// at that level.
bool switch_commanded(topology t, int k, int level);

// The other switch of k's complementary pair.
int complement(topology t, int k);

// The counts one phase has held: each pair holds from the time it was
// latched until the next. It keeps the last HISTORY_SEGMENTS changes,
// which covers far more than the half carrier period a dead time may look
// back.
class count_history {
public:
    static constexpr std::size_t HISTORY_SEGMENTS = 8;

    // The counts from time t on; t at or after every earlier latch. The
    // same counts again add nothing.
    void latch(double t, double upper, double lower);

    // The counts that hold at t (before the first latch: the first counts;
    // with none latched: 0, 0).
    void at(double t, double& upper, double& lower) const;

    // Time from which segment i holds, and its counts; 0 is the oldest kept.
    std::size_t size() const { return n_; }
    double start(std::size_t i) const { return seg_[index(i)].start; }
    double upper(std::size_t i) const { return seg_[index(i)].upper; }
    double lower(std::size_t i) const { return seg_[index(i)].lower; }

private:
    struct segment {
        double start, upper, lower;
    };
    std::size_t index(std::size_t i) const { return (first_ + i) % HISTORY_SEGMENTS; }

    segment seg_[HISTORY_SEGMENTS] = {};
    std::size_t first_ = 0, n_ = 0;
};

// Whether switch k of the phase is commanded on at time t.
bool command_at(topology t, const count_history& h, int k, double time);

// The times in (from, to] at which switch k's command changes, in order,
// appended to `toggles`; returns the command at `from`.
bool command_toggles(topology t, const count_history& h, int k, double from, double to,
                     std::vector<double>& toggles);

// Whether switch k is on at time t with dead time td >= 0.
bool gate_at(topology t, const count_history& h, int k, double dead_time, double time);

// A gate's change: at time t it turns on (on) or off.
struct gate_edge {
    double t;
    bool on;
};

// The gate edges of switch k in (from, to], in order, appended to `edges`;
// returns the number of command pulses whose end lies in (from, to] that
// the dead time drops. The counts latched in h are taken to hold up to `to`.
std::size_t gate_edges(topology t, const count_history& h, int k, double dead_time, double from, double to,
                       std::vector<gate_edge>& edges);

}  // namespace host
