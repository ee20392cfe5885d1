// The ngspice engine against the built-in model, and the calls the block sees
// from it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include <stdexcept>

#include "host/analysis/online_summary.h"
#include "host/builtin/builtin_engine.h"
#include "host/converter/carrier.h"
#include "host/converter/converter_model.h"
#include "host/ngspice/netlist_text.h"
#include "host/ngspice/ngspice_engine.h"
#include "host/trace/fan_out.h"
#include "loader/block_loader.h"
#include "support/offline_summary.h"
#include "support/trace_recorder.h"

namespace {

namespace fs = std::filesystem;

constexpr double TEN_CYCLES = 10.0 / host::GRID_FREQUENCY;  // [s]

// Every call the block gets, in order.
struct call {
    double time, step;
};
std::vector<call> recorded_calls;
loader::simuser_fn recorded_block = nullptr;

void recording_simuser(double sim_time, double time_step, double* inputs, double* outputs)
{
    recorded_calls.push_back({sim_time, time_step});
    recorded_block(sim_time, time_step, inputs, outputs);
}

// A run's whole trace and its online summary.
struct recorded {
    offline::trace trace;
    host::summary summary;
};

recorded run_engine(bool ngspice, const host::scenario& s, host::model_kind model,
                    const host::ngspice_options& options = {}, host::ngspice_run_info* info = nullptr)
{
    const loader::block_library lib = loader::block_library::open_fresh(DQ_BLOCK_PATH);
    testing_support::trace_recorder rec;
    host::online_summary sum;
    host::fan_out both;
    both.add(rec);
    both.add(sum);
    if (ngspice) {
        host::run_ngspice(s, lib.simuser(), model, options, both, {}, info);
    } else {
        host::run_builtin(s, lib.simuser(), model, both);
    }
    return {std::move(rec.trace), sum.result()};
}

class DefaultScenario : public testing::TestWithParam<host::model_kind> {};

// The comparison: the same default scenario through both engines.
TEST_P(DefaultScenario, NgspiceAgreesWithTheBuiltinModelOnEveryStage)
{
    const host::scenario s;
    const recorded run_a = run_engine(false, s, GetParam());
    const recorded run_b = run_engine(true, s, GetParam());
    const offline::trace& builtin = run_a.trace;
    const offline::trace& ngspice = run_b.trace;
    const host::summary& a = run_a.summary;
    const host::summary& b = run_b.summary;
    ASSERT_EQ(a.stages.size(), 3u);
    ASSERT_EQ(b.stages.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE("stage " + std::to_string(k + 1));
        const host::stage_summary& sa = a.stages[k];
        const host::stage_summary& sb = b.stages[k];
        EXPECT_EQ(sa.d.ref, sb.d.ref);
        EXPECT_EQ(sa.q.ref, sb.q.ref);
        // 1 % of the built-in mean, or 0.01 A where the reference is 0.
        for (const auto& [ma, mb, ref] : {std::tuple{sa.d.mean, sb.d.mean, sa.d.ref},
                                          std::tuple{sa.q.mean, sb.q.mean, sa.q.ref}}) {
            const double tol = ref == 0.0 ? 0.01 : 0.01 * std::fabs(ma);
            EXPECT_NEAR(mb, ma, tol) << "reference " << ref;
        }
        // Fundamental of every phase current over the stage's last ten
        // cycles: amplitude and phase together, as one complex number.
        const double t0 = sa.end - TEN_CYCLES;
        for (const auto& [ya, yb, name] : {std::tuple{&builtin.ia, &ngspice.ia, "ia"},
                                           std::tuple{&builtin.ib, &ngspice.ib, "ib"},
                                           std::tuple{&builtin.ic, &ngspice.ic, "ic"}}) {
            const std::complex<double> fa = offline::harmonic(builtin.time, *ya, t0, sa.end, host::GRID_FREQUENCY);
            const std::complex<double> fb = offline::harmonic(ngspice.time, *yb, t0, sb.end, host::GRID_FREQUENCY);
            EXPECT_GT(std::abs(fa), 1.0) << name;
            EXPECT_LE(std::abs(fb - fa), 0.01 * std::abs(fa))
                << name << ": built-in " << std::abs(fa) << " A at " << std::arg(fa) << " rad, ngspice "
                << std::abs(fb) << " A at " << std::arg(fb) << " rad";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Models, DefaultScenario,
                         testing::Values(host::model_kind::switching, host::model_kind::averaged),
                         [](const testing::TestParamInfo<host::model_kind>& i) {
                             return std::string(host::model_name(i.param));
                         });

// A shorter run that keeps what the block and ngspice did.
class RecordedRun : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        scenario_.duration = 0.05;
        const loader::block_library lib = loader::block_library::open_fresh(DQ_BLOCK_PATH);
        recorded_calls.clear();
        recorded_block = lib.simuser();
        info_.accepted_times = &accepted_;
        testing_support::trace_recorder rec;
        host::run_ngspice(scenario_, recording_simuser, host::model_kind::switching, {}, rec, {}, &info_);
        trace_ = std::move(rec.trace);
        time_steps_ = std::move(rec.time_steps);
        calls_ = recorded_calls;
        recorded_block = nullptr;
    }

    static host::scenario scenario_;
    static offline::trace trace_;
    static std::vector<double> time_steps_;
    static host::ngspice_run_info info_;
    static std::vector<double> accepted_;
    static std::vector<call> calls_;
};

host::scenario RecordedRun::scenario_;
offline::trace RecordedRun::trace_;
std::vector<double> RecordedRun::time_steps_;
host::ngspice_run_info RecordedRun::info_;
std::vector<double> RecordedRun::accepted_;
std::vector<call> RecordedRun::calls_;

// The block is called once at 0 s with time_step 0 (the state at rest, the
// trace's first sample), then once at every point of ngspice's own time
// vector, in strictly increasing time, with time_step the time since the
// previous call; the trace holds exactly these calls.
TEST_F(RecordedRun, BlockIsCalledAtRestThenOnceAtEveryAcceptedPointInIncreasingTime)
{
    const std::vector<double>& accepted = accepted_;
    ASSERT_GT(accepted.size(), 1000u);
    EXPECT_EQ(info_.accepted_points, accepted.size());
    ASSERT_EQ(calls_.size(), accepted.size() + 1);
    EXPECT_EQ(info_.block_calls, calls_.size());
    ASSERT_EQ(trace_.size(), calls_.size());
    EXPECT_EQ(calls_[0].time, 0.0);
    EXPECT_EQ(calls_[0].step, 0.0);
    EXPECT_EQ(trace_.time[0], 0.0);
    EXPECT_EQ(trace_.ia[0], 0.0);
    double previous = 0.0;  // the run starts at rest at t = 0
    for (std::size_t k = 1; k < calls_.size(); ++k) {
        ASSERT_EQ(calls_[k].time, accepted[k - 1]) << "call " << k;
        ASSERT_GT(calls_[k].time, previous) << "call " << k;
        ASSERT_EQ(calls_[k].step, calls_[k].time - previous) << "call " << k;
        ASSERT_EQ(trace_.time[k], calls_[k].time) << "sample " << k;
        ASSERT_EQ(time_steps_[k], calls_[k].step) << "sample " << k;
        previous = calls_[k].time;
    }
    EXPECT_NEAR(accepted.back(), scenario_.duration, 1e-12);
    // Far more source values than points: ngspice asks at trial points and
    // in Newton iterations too, and none of those reached the block.
    EXPECT_GT(info_.source_evaluations, 3 * accepted.size());
}

TEST_F(RecordedRun, EveryCarrierMinimumIsAnAcceptedPoint)
{
    // The block updates on the carrier's minima: ngspice must land there.
    std::size_t found = 0;
    const auto periods = static_cast<std::size_t>(std::floor(scenario_.duration / host::CARRIER_PERIOD + 0.5));
    std::size_t k = 0;
    for (std::size_t m = 1; m < periods; ++m) {
        const double t = static_cast<double>(m) * host::CARRIER_PERIOD;
        while (k < trace_.size() && trace_.time[k] < t - 1e-15) {
            ++k;
        }
        if (k < trace_.size() && std::fabs(trace_.time[k] - t) <= 1e-15) {
            ++found;
        }
    }
    EXPECT_EQ(found, periods - 1);
}

TEST_F(RecordedRun, NoAcceptedStepStridesASwitchingEdge)
{
    // The trace's leg voltage of a sample is its mean up to the next point:
    // a step across an edge would show a value between the levels. (1 mV:
    // rounding in the volt-seconds of steps of a nanosecond.)
    const double half = 0.5 * scenario_.vdc;
    std::size_t mixed = 0;
    for (std::size_t k = 0; k + 1 < trace_.size(); ++k) {
        for (double v : {trace_.va[k], trace_.vb[k], trace_.vc[k]}) {
            const bool level = std::fabs(v - half) < 1e-3 || std::fabs(v) < 1e-3 || std::fabs(v + half) < 1e-3;
            mixed += level ? 0 : 1;
        }
    }
    // Edges that ngspice merged into a neighbouring breakpoint may remain.
    EXPECT_LE(mixed, trace_.size() / 1000) << mixed << " of " << 3 * trace_.size() << " leg intervals";
}

TEST_F(RecordedRun, CurrentsMatchTheExactSolutionForTheAppliedLegVoltages)
{
    // Solve the star R-L load exactly for the leg voltages that the trace
    // says ngspice was given, interval by interval, and compare with the
    // currents ngspice computed. Reading a source's value at an edge from the
    // wrong side costs tenths of an ampere here.
    const host::converter_model m(scenario_.vdc, scenario_.r, scenario_.l, scenario_.step);
    double i[3] = {trace_.ia[0], trace_.ib[0], trace_.ic[0]};
    double worst = 0.0, sum_sq = 0.0;
    for (std::size_t k = 0; k + 1 < trace_.size(); ++k) {
        const double dt = trace_.time[k + 1] - trace_.time[k];
        const double v[3] = {trace_.va[k], trace_.vb[k], trace_.vc[k]};
        const double common = (v[0] + v[1] + v[2]) / 3.0;
        for (int p = 0; p < 3; ++p) {
            i[p] = i[p] * m.decay(dt) + (v[p] - common) * m.gain(dt);
        }
        const double e = std::fabs(i[0] - trace_.ia[k + 1]);
        worst = std::max(worst, e);
        sum_sq += e * e * dt;
    }
    const double rms = std::sqrt(sum_sq / (trace_.time.back() - trace_.time.front()));
    EXPECT_LT(worst, 0.01) << "A";
    EXPECT_LT(rms, 0.001) << "A";
}

// The user's netlist path: the same star written to a file gives the same
// run, bit for bit; a different star in the file gives that star's run.
TEST(UserNetlist, FileWithTheStarGivesTheRunOfThatStar)
{
    const fs::path dir = fs::temp_directory_path() / ("ngspice_netlist-" + std::to_string(getpid()));
    fs::create_directories(dir);
    host::scenario s;
    s.duration = 0.02;
    host::scenario other = s;
    other.r = 4.0;
    other.l = 0.02;
    const fs::path file = dir / "star.cir";
    {
        std::ofstream f(file);
        for (const std::string& line : host::rl_star_netlist(other)) {
            f << line << "\n";
        }
    }
    // The same star through an .include of a file beside the netlist (this
    // process's working directory is elsewhere).
    const fs::path including = dir / "including.cir";
    std::ofstream(including) << "* the star, from a file beside this one\n.include star.cir\n";
    host::ngspice_options from_file, from_include;
    from_file.netlist = file.string();
    from_include.netlist = including.string();
    const offline::trace a = run_engine(true, s, host::model_kind::switching, from_file).trace;
    const offline::trace b = run_engine(true, other, host::model_kind::switching).trace;
    const offline::trace c = run_engine(true, s, host::model_kind::switching).trace;
    const offline::trace d = run_engine(true, s, host::model_kind::switching, from_include).trace;
    fs::remove_all(dir);

    for (const offline::trace* x : {&a, &d}) {
        ASSERT_EQ(x->size(), b.size());
        for (std::size_t k = 0; k < b.size(); ++k) {
            ASSERT_EQ(std::memcmp(&x->time[k], &b.time[k], sizeof(double)), 0) << k;
            ASSERT_EQ(std::memcmp(&x->ia[k], &b.ia[k], sizeof(double)), 0) << k;
            ASSERT_EQ(std::memcmp(&x->ic[k], &b.ic[k], sizeof(double)), 0) << k;
        }
    }
    // and the scenario's own R and L did not leak into the file's run: the
    // start-up transient differs.
    const auto early_peak = [](const offline::trace& t) {
        double peak = 0.0;
        for (std::size_t k = 0; k < t.size() && t.time[k] <= 2e-3; ++k) {
            peak = std::max({peak, std::fabs(t.ia[k]), std::fabs(t.ib[k]), std::fabs(t.ic[k])});
        }
        return peak;
    };
    EXPECT_GT(early_peak(c), 1.0);
    EXPECT_GT(std::fabs(early_peak(a) - early_peak(c)), 0.1 * early_peak(c));
}

TEST(RlStarNetlist, HasOneResistorAndInductorPerPhaseAndDropsZeroResistance)
{
    host::scenario s;
    s.r = 2.5;
    s.l = 0.25;
    const std::vector<std::string> with_r = host::rl_star_netlist(s);
    s.r = 0.0;
    const std::vector<std::string> without_r = host::rl_star_netlist(s);
    const std::vector<std::string> expect_r{"* balanced star R-L load, isolated star point",
                                            "ra leg_a pa 2.5", "la pa star 0.25",
                                            "rb leg_b pb 2.5", "lb pb star 0.25",
                                            "rc leg_c pc 2.5", "lc pc star 0.25"};
    const std::vector<std::string> expect_no_r{"* balanced star R-L load, isolated star point",
                                               "la leg_a star 0.25",
                                               "lb leg_b star 0.25",
                                               "lc leg_c star 0.25"};
    EXPECT_EQ(with_r, expect_r);
    EXPECT_EQ(without_r, expect_no_r);
}

// A consumer that throws stops the run: no further block call, no finish(),
// and the exception leaves run_ngspice as it was thrown.
TEST(NgspiceEngine, AConsumerThatThrowsStopsTheRun)
{
    testing_support::throwing_consumer consumer;
    const loader::block_library lib = loader::block_library::open_fresh(DQ_BLOCK_PATH);
    recorded_calls.clear();
    recorded_block = lib.simuser();
    host::scenario s;
    s.duration = 0.02;
    EXPECT_THROW(host::run_ngspice(s, recording_simuser, host::model_kind::switching, {}, consumer),
                 std::domain_error);
    recorded_block = nullptr;
    EXPECT_EQ(consumer.steps, testing_support::throwing_consumer::THROW_AT);
    EXPECT_EQ(recorded_calls.size(), consumer.steps);
    EXPECT_FALSE(consumer.finished);
}

}  // namespace
