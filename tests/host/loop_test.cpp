// The host's engine in closed loop: against circuit theory with a test block
// that commands a fixed 60 Hz voltage set, and with the real control block.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <map>
#include <utility>

#include "loader/block_loader.h"
#include "host/engine.h"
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
        const host::trace tr = host::run_builtin(s, lib.simuser(), c.model);
        const double to = tr.time.back(), from = to - 10.0 / voltage_test_block::FREQUENCY;
        const std::vector<double>* phases[3] = {&tr.ia, &tr.ib, &tr.ic};
        for (int p = 0; p < 3; ++p) {
            const std::complex<double> v = std::polar(voltage_test_block::AMPLITUDE, -2.0 * PI * p / 3.0);
            const std::complex<double> expect = v / std::complex<double>(c.r, w * c.l);
            const std::complex<double> got = host::harmonic(tr.time, *phases[p], from, to, voltage_test_block::FREQUENCY);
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
        const host::trace tr = host::run_builtin(s, lib.simuser(), model);
        it = cache.emplace(key, host::summarize(tr, s)).first;
    }
    return it->second;
}

const host::model_kind MODELS[] = {host::model_kind::switching, host::model_kind::averaged};

// Every stage's mean d and q currents over its last 20 ms within 1 % of the
// reference, or within 0.01 A where the reference is 0.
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
            }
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

}  // namespace
