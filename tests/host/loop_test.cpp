// The host's engine in closed loop: against circuit theory with a test block
// that commands a fixed 60 Hz voltage set, and with the real control block.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <map>
#include <utility>

#include <stdexcept>

#include "host/analysis/online_summary.h"
#include "host/builtin/builtin_engine.h"
#include "host/output/summary_table.h"
#include "host/trace/fan_out.h"
#include "loader/block_loader.h"
#include "support/offline_summary.h"
#include "support/trace_recorder.h"
#include "voltage_test_block.h"

namespace {

constexpr double PI = 3.14159265358979323846;

// The phase currents' fundamental against the phasor V / (R + j w L), phase
// by phase (the test block's voltages are V cos(w t - p 2 pi / 3)).
TEST(BuiltinEngine, FundamentalMatchesThePhasor)
{
    const loader::block_library lib = loader::block_library::open(DQ_VOLTAGE_TEST_BLOCK_PATH);
    const struct {
        host::model_kind model;
        double r, l, vdc, step, tolerance;
    } cases[] = {
        {host::model_kind::averaged, 10.0, 0.01, 600.0, 1e-6, 0.005},
        {host::model_kind::switching, 10.0, 0.01, 600.0, 1e-6, 0.01},
        {host::model_kind::averaged, 2.0, 0.02, 600.0, 1e-6, 0.005},
        {host::model_kind::switching, 2.0, 0.02, 600.0, 2e-6, 0.01},
        {host::model_kind::switching, 30.0, 0.005, 450.0, 0.7e-6, 0.01},
        {host::model_kind::switching, 0.0, 0.05, 600.0, 1e-6, 0.01},
    };
    const double w = 2.0 * PI * voltage_test_block::FREQUENCY;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << host::model_name(c.model) << " R " << c.r << " L " << c.l << " vdc "
                                        << c.vdc << " step " << c.step);
        host::scenario s;
        s.r = c.r;
        s.l = c.l;
        s.vdc = c.vdc;
        s.step = c.step;
        s.duration = 0.3;
        testing_support::trace_recorder rec;
        host::run_builtin(s, lib.simuser(), c.model, rec);
        const offline::trace& tr = rec.trace;
        const double to = tr.time.back(), from = to - 10.0 / voltage_test_block::FREQUENCY;
        const std::vector<double>* phases[3] = {&tr.ia, &tr.ib, &tr.ic};
        for (int p = 0; p < 3; ++p) {
            const std::complex<double> v = std::polar(voltage_test_block::AMPLITUDE, -2.0 * PI * p / 3.0);
            const std::complex<double> expect = v / std::complex<double>(c.r, w * c.l);
            const std::complex<double> got =
                offline::harmonic(tr.time, *phases[p], from, to, voltage_test_block::FREQUENCY);
            EXPECT_LE(std::abs(got - expect), c.tolerance * std::abs(expect))
                << "phase " << p << ": got " << got << ", expected " << expect;
        }
    }
}

// Summaries of closed-loop runs with the real block, one fresh load each,
// cached per model and host step.
const host::summary& closed_loop(host::model_kind model, double step)
{
    static std::map<std::pair<int, double>, host::summary> cache;
    const auto key = std::make_pair(static_cast<int>(model), step);
    auto it = cache.find(key);
    if (it == cache.end()) {
        const loader::block_library lib = loader::block_library::open_fresh(DQ_BLOCK_PATH);
        host::scenario s;
        s.step = step;
        host::online_summary sum;
        host::run_builtin(s, lib.simuser(), model, sum);
        it = cache.emplace(key, sum.result()).first;
    }
    return it->second;
}

const host::model_kind MODELS[] = {host::model_kind::switching, host::model_kind::averaged};

// Every stage's mean d and q currents over its last 20 ms within 1 % of the
// reference, or within 0.01 A where the reference is 0; no stage saturates
// and every axis settles.
TEST(ClosedLoop, CurrentsSettleOnTheReferences)
{
    for (host::model_kind m : MODELS) {
        SCOPED_TRACE(host::model_name(m));
        const host::summary& sum = closed_loop(m, 1e-6);
        ASSERT_EQ(sum.stages.size(), 3u);
        const double refs[3][2] = {{1.0, 3.0}, {5.0, 7.0}, {0.0, 10.0}};
        for (std::size_t s = 0; s < 3; ++s) {
            SCOPED_TRACE(s);
            const host::axis_summary* axes[2] = {&sum.stages[s].d, &sum.stages[s].q};
            for (int a = 0; a < 2; ++a) {
                const double ref = refs[s][a];
                EXPECT_EQ(axes[a]->ref, ref);
                const double tol = ref == 0.0 ? 0.01 : 0.01 * std::fabs(ref);
                EXPECT_NEAR(axes[a]->mean, ref, tol) << (a == 0 ? "d" : "q");
                EXPECT_TRUE(std::isfinite(axes[a]->settling)) << (a == 0 ? "d" : "q") << " never settles";
                EXPECT_EQ(axes[a]->state, host::settling_state::settled) << (a == 0 ? "d" : "q");
            }
            EXPECT_FALSE(sum.stages[s].saturated());
        }
    }
}

// Per-stage means with host steps of 0.5 us and 2 us agree with 1 us within
// 0.5 % (0.005 A where the reference is 0).
TEST(ClosedLoop, StageMeansDoNotDependOnTheHostStep)
{
    for (host::model_kind m : MODELS) {
        const host::summary& base = closed_loop(m, 1e-6);
        for (double step : {0.5e-6, 2e-6}) {
            SCOPED_TRACE(testing::Message() << host::model_name(m) << " step " << step);
            const host::summary& other = closed_loop(m, step);
            ASSERT_EQ(other.stages.size(), base.stages.size());
            for (std::size_t s = 0; s < base.stages.size(); ++s) {
                SCOPED_TRACE(s);
                const host::axis_summary* a[2] = {&base.stages[s].d, &base.stages[s].q};
                const host::axis_summary* b[2] = {&other.stages[s].d, &other.stages[s].q};
                for (int k = 0; k < 2; ++k) {
                    const double tol = a[k]->ref == 0.0 ? 0.005 : 0.005 * std::fabs(a[k]->ref);
                    EXPECT_NEAR(b[k]->mean, a[k]->mean, tol) << (k == 0 ? "d" : "q");
                }
            }
        }
    }
}

// The default scenario, both models: the summary computed while the run
// goes prints what the analysis of the whole recorded trace prints, and its
// means, ripple, overshoot and settling are the same to the bit.
TEST(ClosedLoop, OnlineSummaryPrintsWhatTheOfflineAnalysisPrints)
{
    for (host::model_kind m : MODELS) {
        SCOPED_TRACE(host::model_name(m));
        const loader::block_library lib = loader::block_library::open_fresh(DQ_BLOCK_PATH);
        host::online_summary online;
        testing_support::trace_recorder recorder;
        host::fan_out both;
        both.add(online);
        both.add(recorder);
        host::run_builtin(host::scenario{}, lib.simuser(), m, both);
        const host::summary offline_sum = offline::summarize(recorder.trace);
        EXPECT_EQ(host::format_summary(online.result()), host::format_summary(offline_sum));
        ASSERT_EQ(online.result().stages.size(), 3u);
        for (std::size_t s = 0; s < 3; ++s) {
            const host::stage_summary &a = online.result().stages[s], &b = offline_sum.stages[s];
            for (const auto& [x, y] : {std::pair{&a.d, &b.d}, std::pair{&a.q, &b.q}}) {
                EXPECT_EQ(x->mean, y->mean);
                EXPECT_EQ(x->ripple_pp, y->ripple_pp);
                EXPECT_EQ(x->overshoot, y->overshoot);
                EXPECT_EQ(x->settling, y->settling);
            }
        }
    }
}

// A consumer that throws stops the run at once: no further block call, no
// finish(), and the exception leaves run_builtin as it was thrown.
TEST(BuiltinEngine, AConsumerThatThrowsStopsTheRun)
{
    testing_support::throwing_consumer consumer;
    std::size_t calls = 0;
    static std::size_t* counter = nullptr;
    static loader::simuser_fn inner = nullptr;
    const loader::block_library lib = loader::block_library::open_fresh(DQ_BLOCK_PATH);
    counter = &calls;
    inner = lib.simuser();
    const loader::simuser_fn counting = [](double t, double dt, double* in, double* out) {
        ++*counter;
        inner(t, dt, in, out);
    };
    host::scenario s;
    s.duration = 0.05;
    EXPECT_THROW(host::run_builtin(s, counting, host::model_kind::switching, consumer), std::domain_error);
    EXPECT_EQ(consumer.steps, testing_support::throwing_consumer::THROW_AT);
    EXPECT_EQ(calls, consumer.steps);
    EXPECT_FALSE(consumer.finished);
}

}  // namespace
