// The user's power stage in ngspice (--power-stage): the gate edges as
// accepted points with the phase voltages of the switch state held up to
// them, agreement of an ideal T-type stage with the ideal legs, the charge
// balance of the DC link at every accepted step (the trap of non-physical
// points and the default that avoids it), the measured DC link as the
// block's input 0, and the refusals of a stage file. Every run is a few
// milliseconds long.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "dq_block_contract.h"
#include "host/analysis/online_summary.h"
#include "host/converter/carrier.h"
#include "host/converter/gate_logic.h"
#include "host/ngspice/netlist_text.h"
#include "host/ngspice/ngspice_engine.h"
#include "host/ngspice/power_stage.h"
#include "host/trace/block_frame.h"
#include "host/trace/fan_out.h"
#include "loader/block_loader.h"
#include "support/scratch_files.h"

namespace {

using host::topology;
using testing_support::scratch_dir;

const std::string EXAMPLES = DQ_SOURCE_DIR "/examples/power_stage/";

// One block call as the block saw it, with the stage's node voltages there.
struct call {
    double t, vdc, i[3], upper[3], lower[3], rails[2], phase[3];
};

class call_recorder : public host::step_consumer {
public:
    std::vector<call> calls;
    void step(const host::step_record& r) override
    {
        call c{};
        c.t = r.sim_time;
        c.vdc = r.inputs[DQ_IN_VDC];
        for (int p = 0; p < 3; ++p) {
            c.i[p] = r.inputs[DQ_IN_IA + p];
            c.upper[p] = r.outputs[DQ_OUT_UPPER_COUNT_A + p];
            c.lower[p] = r.outputs[DQ_OUT_LOWER_COUNT_A + p];
            c.phase[p] = r.phase_v ? r.phase_v[p] : std::nan("");
        }
        c.rails[0] = r.dc_rails ? r.dc_rails[0] : std::nan("");
        c.rails[1] = r.dc_rails ? r.dc_rails[1] : std::nan("");
        calls.push_back(c);
    }
};

struct stage_run {
    std::vector<call> calls;
    host::summary summary;
    host::ngspice_run_info info;
};

stage_run run_stage(const std::string& file, topology t, double dead_time, double duration)
{
    const loader::block_library lib = loader::block_library::open_fresh(DQ_BLOCK_PATH);
    host::scenario s;
    s.duration = duration;
    host::ngspice_options o;
    if (!file.empty()) {
        o.stage.file = file;
        o.stage.topology = t;
        o.stage.dead_time = dead_time;
    }
    call_recorder rec;
    host::online_summary sum;
    host::fan_out both;
    both.add(rec);
    both.add(sum);
    stage_run r;
    host::run_ngspice(s, lib.simuser(), host::model_kind::switching, o, both, {}, &r.info);
    r.calls = std::move(rec.calls);
    r.summary = sum.result();
    return r;
}

std::string read_text(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- every gate edge an accepted point, the phase at the state held -------

// The node a phase connects to with these switches on and the phase current
// i (out of the bridge): 'p', '0', 'n', or '?' where no switch or diode
// decides it (a dead-time state with no current).
char phase_rail(topology t, const bool* on, double i)
{
    const double NO_CURRENT = 0.2;  // [A] below this a dead-time state's diode may not conduct
    const bool out = i > NO_CURRENT, in = i < -NO_CURRENT;
    if (t == topology::two_level) {
        if (on[0] != on[1]) {
            return on[0] ? 'p' : 'n';
        }
        return out ? 'n' : in ? 'p' : '?';
    }
    if (on[0] && on[1]) {
        return 'p';
    }
    if (on[2] && on[3]) {
        return 'n';
    }
    if (on[1] && on[2]) {
        return '0';
    }
    if (on[1]) {  // 1 and 3 in their dead time: the midpoint or 1's diode
        return out ? '0' : in ? 'p' : '?';
    }
    if (on[2]) {  // 2 and 4 in their dead time: 4's diode or the midpoint
        return out ? 'n' : in ? '0' : '?';
    }
    return out ? 'n' : in ? 'p' : '?';
}

struct edge_case {
    const char* file;
    topology t;
    double dead_time;
};

class StageEdges : public testing::TestWithParam<edge_case> {};

TEST_P(StageEdges, EveryGateEdgeIsAnAcceptedPointAndThePhaseFollowsTheStateHeldUpToIt)
{
    const edge_case c = GetParam();
    const stage_run r = run_stage(EXAMPLES + c.file, c.t, c.dead_time, 0.002);
    const int n = host::switches_per_phase(c.t);
    const double T = host::CARRIER_PERIOD;
    const double SAME_POINT = 1e-9 * T;
    const double RAIL_TOLERANCE = 2.0;  // [V] a diode's drop and a switch's, with room
    ASSERT_GT(r.calls.size(), 100u);
    // The gates as the gate logic gives them from the counts the block
    // returned at each call (they hold from that call on), carrier period by
    // carrier period: the counts change at its minima.
    host::count_history h[3];
    std::vector<double> edges;
    double period = 0.0;
    const auto edges_of_period = [&] {
        for (int p = 0; p < 3; ++p) {
            for (int s = 0; s < n; ++s) {
                std::vector<host::gate_edge> found;
                host::gate_edges(c.t, h[p], s, c.dead_time, period * T, (period + 1.0) * T, found);
                for (const host::gate_edge& e : found) {
                    edges.push_back(e.t);
                }
            }
        }
        period += 1.0;
    };
    std::size_t states_checked = 0;
    for (std::size_t k = 0; k + 1 < r.calls.size(); ++k) {
        const call& a = r.calls[k];
        const call& b = r.calls[k + 1];
        while (a.t >= (period + 1.0) * T - SAME_POINT) {
            edges_of_period();
        }
        for (int p = 0; p < 3; ++p) {
            h[p].latch(a.t, a.upper[p], a.lower[p]);
        }
        for (int p = 0; p < 3; ++p) {
            // The state held over the step: the same all through it. (Not
            // at its middle: a step may be centred on the carrier's peak,
            // where a count of 7500 meets it for no time.)
            bool on[host::MAX_SWITCHES_PER_PHASE] = {};
            for (int s = 0; s < n; ++s) {
                on[s] = host::gate_at(c.t, h[p], s, c.dead_time, a.t + 0.381966 * (b.t - a.t));
                for (double x : {0.1, 0.9}) {
                    EXPECT_EQ(host::gate_at(c.t, h[p], s, c.dead_time, a.t + x * (b.t - a.t)), on[s])
                        << "phase " << p << " switch " << s + 1 << " changes inside the step " << a.t << " ... " << b.t;
                }
            }
            const char rail = phase_rail(c.t, on, b.i[p]);
            const double v = b.phase[p];
            if (rail == '?') {
                EXPECT_GE(v, b.rails[1] - RAIL_TOLERANCE) << b.t;
                EXPECT_LE(v, b.rails[0] + RAIL_TOLERANCE) << b.t;
                continue;
            }
            ++states_checked;
            const double expected = rail == 'p' ? b.rails[0] : rail == 'n' ? b.rails[1] : 0.0;
            EXPECT_NEAR(v, expected, RAIL_TOLERANCE)
                << "phase " << p << " at " << b.t << " s (step " << b.t - a.t << " s, current " << b.i[p]
                << " A), held state toward '" << rail << "'";
        }
    }
    while ((period + 1.0) * T <= r.calls.back().t + SAME_POINT) {
        edges_of_period();
    }
    // every edge an accepted point
    std::vector<double> times;
    for (const call& x : r.calls) {
        times.push_back(x.t);
    }
    for (double e : edges) {
        const auto at = std::lower_bound(times.begin(), times.end(), e - SAME_POINT);
        EXPECT_TRUE(at != times.end() && *at <= e + SAME_POINT) << "gate edge at " << e << " s is no accepted point";
    }
    EXPECT_EQ(edges.size(), r.info.gate_edges);
    EXPECT_GT(edges.size(), 100u);
    EXPECT_GT(states_checked, r.calls.size());
}

INSTANTIATE_TEST_SUITE_P(TwoLevelAndThreeLevel, StageEdges,
                         testing::Values(edge_case{"two_level.cir", topology::two_level, 0.0},
                                         edge_case{"two_level.cir", topology::two_level, 1e-6},
                                         edge_case{"npc.cir", topology::npc, 0.0},
                                         edge_case{"npc.cir", topology::npc, 1e-6},
                                         edge_case{"t_type.cir", topology::t_type, 1e-6}),
                         [](const testing::TestParamInfo<edge_case>& i) {
                             std::string name = std::string(host::topology_name(i.param.t)) +
                                                (i.param.dead_time > 0.0 ? "_1us" : "_0us");
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// ---- agreement with the ideal legs -------------------------------------------

// A T-type bridge of ideal switches on a stiff split DC link.
const char* IDEAL_T_TYPE = R"(* ideal T-type stage on two ideal DC sources
vp dc_p 0 {vdc/2}
vn 0 dc_n {vdc/2}
.model sw sw(vt=0.5 vh=0 ron=1u roff=1g)
.subckt tleg p n out g1 g2 g3 g4
s1 p out g1 0 sw
s4 out n g4 0 sw
s2 0 m g2 0 sw
s3 out m g3 0 sw
.ends
xa dc_p dc_n phase_a gate_a1 gate_a2 gate_a3 gate_a4 tleg
xb dc_p dc_n phase_b gate_b1 gate_b2 gate_b3 gate_b4 tleg
xc dc_p dc_n phase_c gate_c1 gate_c2 gate_c3 gate_c4 tleg
)";

// The complex 60 Hz fundamental of a phase current over [from, to], the
// points joined by straight lines (trapezoids).
std::complex<double> fundamental(const std::vector<call>& calls, int p, double from, double to)
{
    const double w = 2.0 * 3.14159265358979323846 * host::GRID_FREQUENCY;
    std::complex<double> sum = 0.0;
    for (std::size_t k = 0; k + 1 < calls.size(); ++k) {
        const call& a = calls[k];
        const call& b = calls[k + 1];
        if (a.t < from || b.t > to) {
            continue;
        }
        const std::complex<double> fa = a.i[p] * std::exp(std::complex<double>(0.0, -w * a.t));
        const std::complex<double> fb = b.i[p] * std::exp(std::complex<double>(0.0, -w * b.t));
        sum += 0.5 * (fa + fb) * (b.t - a.t);
    }
    return sum * (2.0 / (to - from));
}

TEST(PowerStage, IdealTTypeWithoutDeadTimeAgreesWithTheIdealLegs)
{
    const scratch_dir dir("power_stage");
    const std::string file = dir.write("ideal_t_type.cir", IDEAL_T_TYPE);
    const double duration = 3.0 / host::GRID_FREQUENCY;
    const stage_run legs = run_stage("", topology::t_type, 0.0, duration);
    const stage_run stage = run_stage(file, topology::t_type, 0.0, duration);
    ASSERT_EQ(stage.summary.stages.size(), legs.summary.stages.size());
    ASSERT_FALSE(legs.summary.stages.empty());
    for (std::size_t k = 0; k < legs.summary.stages.size(); ++k) {
        SCOPED_TRACE("stage " + std::to_string(k + 1));
        EXPECT_NEAR(stage.summary.stages[k].d.mean, legs.summary.stages[k].d.mean, 1e-3);
        EXPECT_NEAR(stage.summary.stages[k].q.mean, legs.summary.stages[k].q.mean, 1e-3);
    }
    // the last two cycles, whole cycles from a carrier minimum
    const double from = duration - 2.0 / host::GRID_FREQUENCY;
    for (int p = 0; p < 3; ++p) {
        const std::complex<double> ideal = fundamental(legs.calls, p, from, duration);
        const std::complex<double> got = fundamental(stage.calls, p, from, duration);
        EXPECT_GT(std::abs(ideal), 1.0);
        EXPECT_LE(std::abs(got - ideal) / std::abs(ideal), 1e-4) << "phase " << p << ": " << got << " vs " << ideal;
    }
}

// ---- the DC link's charge balance at every accepted step ---------------------

// Accepted steps whose DC-link change exceeds what the currents into the
// link can do: |dv| <= (sum |i_phase| + |i_source|) dt / C, C the two
// capacitors in series, the largest currents of the step's two ends, with
// 10 % and 1 mV of margin. Every example's DC side: cdc = 1 mF each,
// rsrc = 0.1 Ohm from a source of vdc.
std::size_t charge_balance_violations(const std::vector<call>& calls, double vdc)
{
    const double C = 0.5e-3, RSRC = 0.1;
    std::size_t bad = 0;
    for (std::size_t k = 1; k + 1 < calls.size(); ++k) {
        const call& a = calls[k];
        const call& b = calls[k + 1];
        double worst = 0.0;
        for (const call* c : {&a, &b}) {
            const double source = std::fabs(vdc - c->vdc) / RSRC;
            worst = std::max(worst, std::fabs(c->i[0]) + std::fabs(c->i[1]) + std::fabs(c->i[2]) + source);
        }
        const double bound = worst * (b.t - a.t) / C;
        bad += std::fabs(b.vdc - a.vdc) > 1.1 * bound + 1e-3 ? 1 : 0;
    }
    return bad;
}

TEST(PowerStage, DefaultReltolKeepsEveryAcceptedStepWithinTheDcLinkChargeBalance)
{
    // ngspice's own reltol of 1e-3 accepts points where the DC link loses
    // volts in a fraction of a microsecond (first near 5.85 ms with 2 us of
    // dead time); the engine's default does not.
    const scratch_dir dir("power_stage");
    const std::string loose =
        dir.write("t_type_1e-3.cir", read_text(EXAMPLES + "t_type.cir") + ".option reltol=1e-3\n");
    const double duration = 0.006, dead_time = 2e-6;
    const stage_run trap = run_stage(loose, topology::t_type, dead_time, duration);
    EXPECT_EQ(trap.info.reltol, "1e-3");
    EXPECT_GT(charge_balance_violations(trap.calls, host::scenario().vdc), 0u);
    const stage_run shipped = run_stage(EXAMPLES + "t_type.cir", topology::t_type, dead_time, duration);
    EXPECT_EQ(shipped.info.reltol, host::POWER_STAGE_RELTOL);
    EXPECT_EQ(shipped.info.reltol_from, "engine default");
    EXPECT_EQ(charge_balance_violations(shipped.calls, host::scenario().vdc), 0u);
}

// ---- the MOSFET example -----------------------------------------------------------

TEST(PowerStage, TheMosfetExampleRunsToTheEndAndTracksTheSwitchBridgeWithinTheChargeBalance)
{
    // The two-level vdmos bridge with floating gate drives, with and without
    // dead time: it runs to the end, its DC link stays near vdc, its stage
    // means follow those of the S-switch bridge on the same DC side, and no
    // accepted step moves the DC link by more than its currents can.
    const double duration = 0.003;
    const double vdc = host::scenario().vdc;
    for (const double dead_time : {0.0, 1e-6}) {
        SCOPED_TRACE("dead time " + std::to_string(dead_time));
        const stage_run fet = run_stage(EXAMPLES + "two_level_mosfet.cir", topology::two_level, dead_time, duration);
        const stage_run sw = run_stage(EXAMPLES + "two_level.cir", topology::two_level, dead_time, duration);
        ASSERT_GT(fet.calls.size(), 1000u);
        EXPECT_NEAR(fet.calls.back().t, duration, 1e-9);
        double lowest = 1e300, highest = -1e300;
        for (std::size_t k = 1; k < fet.calls.size(); ++k) {
            lowest = std::min(lowest, fet.calls[k].vdc);
            highest = std::max(highest, fet.calls[k].vdc);
        }
        EXPECT_GT(lowest, 0.99 * vdc);
        EXPECT_LT(highest, 1.001 * vdc);
        ASSERT_EQ(fet.summary.stages.size(), sw.summary.stages.size());
        ASSERT_FALSE(fet.summary.stages.empty());
        for (std::size_t k = 0; k < fet.summary.stages.size(); ++k) {
            SCOPED_TRACE("stage " + std::to_string(k + 1));
            EXPECT_NEAR(fet.summary.stages[k].d.mean, sw.summary.stages[k].d.mean, 0.01);
            EXPECT_NEAR(fet.summary.stages[k].q.mean, sw.summary.stages[k].q.mean, 0.01);
        }
        EXPECT_EQ(charge_balance_violations(fet.calls, vdc), 0u);
    }
}

// ---- the measured DC link ------------------------------------------------------

TEST(PowerStage, TheBlocksInputZeroIsTheMeasuredDcLinkAndShowsASag)
{
    // The two-level example with its source sagging by 10 % from 1 ms to 1.2 ms.
    std::string text = read_text(EXAMPLES + "two_level.cir");
    const std::string source = "vsrc src dc_n {vdc}";
    ASSERT_NE(text.find(source), std::string::npos);
    text.replace(text.find(source), source.size(), "vsrc src dc_n pwl(0 {vdc} 1m {vdc} 1.2m {0.9*vdc})");
    const scratch_dir dir("power_stage");
    const stage_run r = run_stage(dir.write("sag.cir", text), topology::two_level, 0.0, 0.002);
    const double vdc = host::scenario().vdc;
    ASSERT_GT(r.calls.size(), 100u);
    EXPECT_EQ(r.calls[0].vdc, vdc);  // the call at 0 s: before the first point
    double before = 1e300, after = -1e300;
    for (std::size_t k = 1; k < r.calls.size(); ++k) {
        const call& c = r.calls[k];
        const double measured = c.rails[0] - c.rails[1];
        ASSERT_EQ(std::memcmp(&c.vdc, &measured, sizeof measured), 0) << c.t << ": " << c.vdc << " vs " << measured;
        if (c.t < 1e-3) {
            before = std::min(before, c.vdc);
        } else if (c.t > 1.5e-3) {
            after = std::max(after, c.vdc);
        }
    }
    EXPECT_GT(before, 0.99 * vdc);
    EXPECT_LT(after, 0.91 * vdc);
    EXPECT_GT(after, 0.85 * vdc);
}

// ---- refusals of a stage file ----------------------------------------------

TEST(PowerStage, RefusesAStageThatBreaksTheContractNamingTheFileAndTheLine)
{
    const std::string two_level = read_text(EXAMPLES + "two_level.cir");
    const auto without = [&](const std::string& card) {
        std::string t = two_level;
        const std::size_t k = t.find(card);
        EXPECT_NE(k, std::string::npos) << card;
        return t.erase(k, card.size());
    };
    const struct {
        const char* name;
        std::string text;
        std::string message;
    } cases[] = {
        {"a missing DC rail", "r1 phase_a phase_b 1\nr2 phase_c dc_p 1\n",
         "' does not connect the node dc_n"},
        {"a missing gate", without("xc dc_p dc_n phase_c gate_c1 gate_c2 leg2\n") +
                               "xc dc_p dc_n phase_c gate_c1 gate_c1 leg2\n",
         "' leaves the gate node gate_c2 unused"},
        {"a gate of another topology", two_level + "rx gate_a3 0 1k\n", "stage.cir', line 26: 'gate_a3' is not a gate"},
        {"an external source", two_level + "vx gate_a1 0 external\n", "stage.cir', line 26: "},
        {"a gate source of its own", two_level + "vgate_a1 gate_a1 0 1\n", "stage.cir', line 26: 'vgate_a1' is the name"},
        {"a load node", two_level + "rx phase_a leg_a 1\n", "stage.cir', line 26: 'leg_a' is the load's node"},
        {"vdc defined", ".param vdc=600\n" + two_level, "stage.cir', line 1: 'vdc' is defined by the ngspice engine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const scratch_dir dir("power_stage");
        const std::string file = dir.write("stage.cir", c.text);
        try {
            host::read_power_stage(file, topology::two_level);
            ADD_FAILURE() << "taken";
        } catch (const host::netlist_error& e) {
            const std::string m = e.what();
            EXPECT_NE(m.find("power stage '" + file), std::string::npos) << m;
            EXPECT_NE(m.find(c.message), std::string::npos) << m;
        }
    }
    // an included file's card is named by that file and its line
    const scratch_dir dir("power_stage");
    const std::string more = dir.write("more.cir", "rx gate_a3 0 1k\n");
    try {
        host::read_power_stage(dir.write("stage.cir", two_level + ".include more.cir\n"), topology::two_level);
        ADD_FAILURE() << "taken";
    } catch (const host::netlist_error& e) {
        EXPECT_NE(std::string(e.what()).find("included file '" + more + "', line 1: 'gate_a3' is not a gate"),
                  std::string::npos)
            << e.what();
    }
    // the load beside a stage does not use the stage's nodes
    const std::string load = dir.write("load.cir", "ra leg_a n 10\nrb leg_b n 10\nrc leg_c phase_c 10\n");
    try {
        host::check_load_beside_stage(host::read_netlist(load), load);
        ADD_FAILURE() << "taken";
    } catch (const host::netlist_error& e) {
        EXPECT_NE(std::string(e.what()).find("load.cir', line 3: 'phase_c' is a node of the power stage"),
                  std::string::npos)
            << e.what();
    }
}

}  // namespace
