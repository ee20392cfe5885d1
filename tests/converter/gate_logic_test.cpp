// The gates of a bridge from the block's counts (host/converter/gate_logic.h):
// the switch tables, the on-delay around pulses and carrier minima, and over
// random count sequences that no complementary pair is ever on together and
// that the edges and the gate values tell the same story.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "host/converter/carrier.h"
#include "host/converter/gate_logic.h"

namespace {

using host::count_history;
using host::gate_edge;
using host::topology;

constexpr double T = host::CARRIER_PERIOD;
constexpr double US = 1e-6;
// A point inside an interval that is not its middle: a middle between two
// carrier minima is the carrier's peak, where a count of 7500 is on its edge.
constexpr double INSIDE = 0.381966;
constexpr topology TOPOLOGIES[] = {topology::two_level, topology::npc, topology::t_type};

TEST(GateLogic, SwitchTablesAndPairs)
{
    // level -1, 0, +1 -> switches on, from the positive rail down
    const struct {
        topology t;
        int level;
        std::vector<bool> on;
    } cases[] = {
        {topology::two_level, 1, {true, false}},
        {topology::two_level, -1, {false, true}},
        {topology::npc, 1, {true, true, false, false}},
        {topology::npc, 0, {false, true, true, false}},
        {topology::npc, -1, {false, false, true, true}},
        {topology::t_type, 1, {true, true, false, false}},
        {topology::t_type, 0, {false, true, true, false}},
        {topology::t_type, -1, {false, false, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(host::topology_name(c.t)) + " level " + std::to_string(c.level));
        ASSERT_EQ(static_cast<int>(c.on.size()), host::switches_per_phase(c.t));
        for (int k = 0; k < host::switches_per_phase(c.t); ++k) {
            EXPECT_EQ(host::switch_commanded(c.t, k, c.level), c.on[static_cast<std::size_t>(k)]) << k;
            // exactly one switch of each pair is commanded on
            EXPECT_NE(host::switch_commanded(c.t, k, c.level),
                      host::switch_commanded(c.t, host::complement(c.t, k), c.level));
        }
    }
    // Three-level: the ideal legs' compare. Two-level: the sum of the bands
    // against the carrier on 0..15000.
    EXPECT_EQ(host::phase_level(topology::npc, 100.0, 7500.0, 50.0), 1);
    EXPECT_EQ(host::phase_level(topology::npc, 0.0, 7000.0, 50.0), 0);
    EXPECT_EQ(host::phase_level(topology::npc, 0.0, 40.0, 50.0), -1);
    EXPECT_EQ(host::phase_level(topology::two_level, 0.0, 7000.0, 3499.0), 1);
    EXPECT_EQ(host::phase_level(topology::two_level, 0.0, 7000.0, 3500.0), -1);
}

// The lower switch of a two-level phase with the count N is on around the
// carrier's peak for T - N T / 15000: a pulse of 1 us for N = 14850.
struct pulse_case {
    const char* name;
    double dead_time;  // < 0: exactly the pulse's own length
    bool dropped;
};

TEST(GateLogic, OnDelayOfPulsesLongerEqualAndShorterThanTheDeadTime)
{
    count_history h;
    h.latch(0.0, 7350.0, 7500.0);
    std::vector<double> toggles;
    EXPECT_FALSE(host::command_toggles(topology::two_level, h, 1, 0.0, T, toggles));
    ASSERT_EQ(toggles.size(), 2u);
    const double on = toggles[0], off = toggles[1];
    EXPECT_NEAR(off - on, 1 * US, 1e-15);
    const pulse_case cases[] = {
        {"longer", 0.4 * US, false}, {"equal", -1.0, true}, {"shorter", 2 * US, true}, {"no dead time", 0.0, false}};
    for (const pulse_case& c : cases) {
        SCOPED_TRACE(c.name);
        const double td = c.dead_time < 0.0 ? off - on : c.dead_time;
        std::vector<gate_edge> edges;
        const std::size_t dropped = host::gate_edges(topology::two_level, h, 1, td, 0.0, T, edges);
        EXPECT_EQ(dropped, c.dropped ? 1u : 0u);
        if (c.dropped) {
            EXPECT_TRUE(edges.empty());
            EXPECT_FALSE(host::gate_at(topology::two_level, h, 1, td, 0.5 * (on + off)));
            EXPECT_FALSE(host::gate_at(topology::two_level, h, 1, td, off - 1e-12));
        } else {
            ASSERT_EQ(edges.size(), 2u);
            EXPECT_TRUE(edges[0].on);
            EXPECT_EQ(edges[0].t, on + td);
            EXPECT_FALSE(edges[1].on);
            EXPECT_EQ(edges[1].t, off);
            EXPECT_FALSE(host::gate_at(topology::two_level, h, 1, td, on + td - 1e-12));
            EXPECT_TRUE(host::gate_at(topology::two_level, h, 1, td, on + td + 1e-12));
            EXPECT_FALSE(host::gate_at(topology::two_level, h, 1, td, off + 1e-12));
        }
        // the upper switch is off over the whole pulse and turns on td after it
        EXPECT_FALSE(host::gate_at(topology::two_level, h, 0, td, 0.5 * (on + off)));
        EXPECT_EQ(host::gate_at(topology::two_level, h, 0, td, off + td + 1e-12), true);
    }
}

// Three-level, switch 1 (on while the upper count is above the carrier) is on
// around the minimum at T: from T - 0.5 us with the old upper count 75.
struct minimum_case {
    const char* name;
    double new_upper;                  // from T on
    double dead_time;
    std::vector<gate_edge> s1, s3;     // in (T - 5 us, T + 10 us)
    std::size_t s1_dropped;
};

TEST(GateLogic, CommandsThatChangeAtACarrierMinimumAndDeadTimeAcrossIt)
{
    const double start = T - 0.5 * US;
    const minimum_case cases[] = {
        // the counts hold their value: the pulse runs on to T + 0.5 us
        {"same counts, no dead time", 75.0, 0.0, {{start, true}, {T + 0.5 * US, false}},
         {{start, false}, {T + 0.5 * US, true}}, 0},
        // a larger count at the minimum: the pulse goes on to T + 5 us, and its
        // on-delay ends after the minimum
        {"dead time across the minimum", 750.0, 2 * US, {{start + 2 * US, true}, {T + 5 * US, false}},
         {{start, false}, {T + 5 * US + 2 * US, true}}, 0},
        // the count drops to 0 at the minimum: the command changes there
        {"change at the minimum, no dead time", 0.0, 0.0, {{start, true}, {T, false}}, {{start, false}, {T, true}},
         0},
        // ...and with 2 us dead time the 0.5 us pulse is dropped
        {"change at the minimum, short pulse dropped", 0.0, 2 * US, {}, {{start, false}, {T + 2 * US, true}}, 1},
    };
    for (const minimum_case& c : cases) {
        SCOPED_TRACE(c.name);
        count_history h;
        h.latch(0.0, 75.0, 7500.0);
        h.latch(T, c.new_upper, 7500.0);
        for (int k : {0, 2}) {
            std::vector<gate_edge> edges;
            const std::size_t dropped =
                host::gate_edges(topology::npc, h, k, c.dead_time, T - 5 * US, T + 10 * US, edges);
            const std::vector<gate_edge>& want = k == 0 ? c.s1 : c.s3;
            ASSERT_EQ(edges.size(), want.size()) << "switch " << k + 1;
            for (std::size_t i = 0; i < want.size(); ++i) {
                EXPECT_NEAR(edges[i].t, want[i].t, 1e-15) << "switch " << k + 1 << " edge " << i;
                EXPECT_EQ(edges[i].on, want[i].on) << "switch " << k + 1 << " edge " << i;
            }
            EXPECT_EQ(dropped, k == 0 ? c.s1_dropped : 0u);
        }
    }
}

// Random counts, latched at carrier minima (now and then 10 ns late, as the
// block does when its time accumulator falls short), random dead times.
count_history random_history(std::mt19937_64& rng, double until, std::vector<double>& latches)
{
    std::uniform_real_distribution<double> count(-500.0, 15500.0);
    std::bernoulli_distribution late(0.2), hold(0.1), edge_value(0.1);
    count_history h;
    for (double m = 0.0; m * T < until; m += 1.0) {
        const double t = m * T + (late(rng) ? 1e-8 : 0.0);
        double n = count(rng);
        if (edge_value(rng)) {
            n = std::round(n / 7500.0) * 7500.0;  // 0, 7500, 15000: on a band's limit
        }
        if (hold(rng) && m > 0.0) {
            continue;
        }
        h.latch(t, std::max(n - 7500.0, 0.0), std::min(n, 7500.0));
        latches.push_back(t);
    }
    return h;
}

TEST(GateLogic, NoComplementaryPairIsEverOnTogetherAndEdgesMatchTheGates)
{
    std::mt19937_64 rng(20261218);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int trial = 0; trial < 300; ++trial) {
        const topology topo = TOPOLOGIES[trial % 3];
        const double td = trial % 5 == 0 ? 0.0 : unit(rng) * 0.499 * T;
        std::vector<double> latches;
        const count_history h = random_history(rng, 5 * T, latches);
        SCOPED_TRACE(std::string(host::topology_name(topo)) + ", dead time " + std::to_string(td) + ", trial " +
                     std::to_string(trial));
        const double from = 2 * T, to = 5 * T;
        for (int k = 0; k < host::switches_per_phase(topo); ++k) {
            std::vector<gate_edge> edges;
            host::gate_edges(topo, h, k, td, from, to, edges);
            // between edges the gate holds; each edge changes it
            bool state = host::gate_at(topo, h, k, td, from + 1e-13);
            double prev = from;
            for (const gate_edge& e : edges) {
                ASSERT_GT(e.t, prev);
                ASSERT_NE(e.on, state) << "edge at " << e.t << " repeats the state";
                EXPECT_EQ(host::gate_at(topo, h, k, td, prev + INSIDE * (e.t - prev)), state) << "between edges at " << e.t;
                state = e.on;
                prev = e.t;
            }
            EXPECT_EQ(host::gate_at(topo, h, k, td, prev + INSIDE * (to - prev)), state);
            // ...and at random times: the state the edges before it leave
            const bool initial = host::gate_at(topo, h, k, td, from + 1e-13);
            for (int s = 0; s < 300; ++s) {
                const double t = from + unit(rng) * (to - from);
                bool expect = initial;
                for (const gate_edge& e : edges) {
                    if (std::fabs(e.t - t) < 1e-12) {
                        expect = host::gate_at(topo, h, k, td, t);  // on an edge: either side
                        break;
                    }
                    if (e.t < t) {
                        expect = e.on;
                    }
                }
                ASSERT_EQ(host::gate_at(topo, h, k, td, t), expect) << "switch " << k + 1 << " at " << t;
            }
            if (td == 0.0) {
                for (int s = 0; s < 200; ++s) {
                    const double t = from + unit(rng) * (to - from);
                    ASSERT_EQ(host::gate_at(topo, h, k, 0.0, t), host::command_at(topo, h, k, t));
                }
            }
        }
        for (int s = 0; s < 2000; ++s) {
            const double t = from + unit(rng) * (to - from);
            for (int k = 0; k < host::switches_per_phase(topo); ++k) {
                ASSERT_FALSE(host::gate_at(topo, h, k, td, t) &&
                             host::gate_at(topo, h, host::complement(topo, k), td, t))
                    << "switches " << k + 1 << " and " << host::complement(topo, k) + 1 << " both on at " << t;
            }
        }
        // ...and right at the latches, where the counts change
        for (double l : latches) {
            for (double t : {l - 1e-13, l, l + 1e-13}) {
                for (int k = 0; k < host::switches_per_phase(topo); ++k) {
                    ASSERT_FALSE(host::gate_at(topo, h, k, td, t) &&
                                 host::gate_at(topo, h, host::complement(topo, k), td, t));
                }
            }
        }
    }
}

TEST(GateLogic, EverySwitchWaitsItsDeadTimeAfterTheStart)
{
    count_history h;
    h.latch(0.0, 3000.0, 7500.0);  // level +1 at the start
    for (topology topo : TOPOLOGIES) {
        SCOPED_TRACE(host::topology_name(topo));
        EXPECT_TRUE(host::gate_at(topo, h, 0, 0.0, 1e-9));
        EXPECT_FALSE(host::gate_at(topo, h, 0, 1 * US, 0.5 * US));
        EXPECT_TRUE(host::gate_at(topo, h, 0, 1 * US, 1 * US + 1e-12));
        std::vector<gate_edge> edges;
        host::gate_edges(topo, h, 0, 1 * US, 0.0, 2 * US, edges);
        ASSERT_EQ(edges.size(), 1u);
        EXPECT_EQ(edges[0].t, 1 * US);
        EXPECT_TRUE(edges[0].on);
    }
}

}  // namespace
