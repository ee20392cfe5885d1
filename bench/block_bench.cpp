// Cost of a holding call, an updating call, and one sine plus one cosine
// (the C library's and the block's correctly rounded pair), with the ratio of
// an updating call to that baseline; and the updating call of the block in
// both sine and cosine variants (DQ_SINCOS) with their ratio (goal <= 1.3).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "control/exact_sine_cosine.h"
#include "host/block_loader.h"

namespace {

constexpr double SAMPLE_PERIOD = 0.0001;   // [s] the block's update period
constexpr double HOLD_STEP = 0.0;          // [s] a step that never reaches the period
constexpr double ANGLE_STEP = 0.037699111848000004;
constexpr double WRAP = 3.141592654;
constexpr double TWO_PI = 6.283185308;

void BM_holding_call(benchmark::State& state)
{
    host::block_library lib = host::block_library::open_fresh(DQ_BLOCK_PATH);
    double in[4] = {600, 10, -5, -5};
    double out[23];
    double t = 0;
    for (auto _ : state) {
        lib.simuser()(t, HOLD_STEP, in, out);
        benchmark::DoNotOptimize(out);
        t = t + 1e-6;
    }
}

void updating_calls(benchmark::State& state, const char* block_path)
{
    host::block_library lib = host::block_library::open_fresh(block_path);
    double in[4] = {600, 1.5, 0.5, -2};
    double out[23];
    double t = 0;
    for (auto _ : state) {
        lib.simuser()(t, SAMPLE_PERIOD, in, out);
        benchmark::DoNotOptimize(out);
        // feed a measured current back so the integrators stay bounded
        in[1] = out[8] * 0.1;
        t = t + SAMPLE_PERIOD;
        if (t > 0.7) {
            t = 0;
        }
    }
}

void BM_updating_call(benchmark::State& state)
{
    updating_calls(state, DQ_BLOCK_PATH);
}

// The same updating calls on each variant's library.
void BM_updating_call_libm(benchmark::State& state)
{
    updating_calls(state, DQ_BLOCK_LIBM_PATH);
}

void BM_updating_call_exact(benchmark::State& state)
{
    updating_calls(state, DQ_BLOCK_EXACT_PATH);
}

// One sine and one cosine of an angle that advances like the block's.
void BM_sin_cos_baseline(benchmark::State& state)
{
    double theta = 0;
    for (auto _ : state) {
        theta = theta + ANGLE_STEP;
        if (theta >= WRAP) {
            theta = theta - TWO_PI;
        }
        benchmark::DoNotOptimize(theta);
        const double s = std::sin(theta);
        const double c = std::cos(theta);
        benchmark::DoNotOptimize(s);
        benchmark::DoNotOptimize(c);
    }
}

// The same angles through the block's correctly rounded pair (control/exact_sine_cosine.h).
void BM_exact_sin_cos_baseline(benchmark::State& state)
{
    double theta = 0;
    for (auto _ : state) {
        theta = theta + ANGLE_STEP;
        if (theta >= WRAP) {
            theta = theta - TWO_PI;
        }
        benchmark::DoNotOptimize(theta);
        const control::sine_cosine sc = control::exact_sine_cosine(theta);
        benchmark::DoNotOptimize(sc.sin);
        benchmark::DoNotOptimize(sc.cos);
    }
}

BENCHMARK(BM_holding_call);
BENCHMARK(BM_updating_call);
BENCHMARK(BM_sin_cos_baseline);
BENCHMARK(BM_exact_sin_cos_baseline);
BENCHMARK(BM_updating_call_libm);
BENCHMARK(BM_updating_call_exact);

// Console output as usual, and the per-iteration times kept for the ratio.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // One figure per benchmark: the median when repetitions were asked
        // for, otherwise the single run.
        for (const Run& r : runs) {
            if (r.error_occurred) {
                continue;
            }
            const std::string& name = r.run_name.function_name;
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                ns_[name] = r.GetAdjustedRealTime();
                from_median_[name] = true;
            } else if (r.run_type == Run::RT_Iteration && !from_median_[name]) {
                ns_[name] = r.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double ns(const std::string& name) const
    {
        const auto it = ns_.find(name);
        return it == ns_.end() ? 0.0 : it->second;
    }

private:
    std::map<std::string, double> ns_;
    std::map<std::string, bool> from_median_;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double hold = reporter.ns("BM_holding_call");
    const double update = reporter.ns("BM_updating_call");
    const double base = reporter.ns("BM_sin_cos_baseline");
    if (hold > 0 && update > 0 && base > 0) {
        std::printf("\nholding call %.2f ns, updating call %.2f ns, sin+cos baseline %.2f ns\n", hold, update, base);
        std::printf("updating call / sin+cos baseline = %.2f\n", update / base);
    }
    const double exact_base = reporter.ns("BM_exact_sin_cos_baseline");
    if (base > 0 && exact_base > 0) {
        std::printf("sin+cos: exact %.2f ns, libm %.2f ns\n", exact_base, base);
    }
    const double libm = reporter.ns("BM_updating_call_libm");
    const double exact = reporter.ns("BM_updating_call_exact");
    if (libm > 0 && exact > 0) {
        std::printf("updating call, exact sine and cosine %.2f ns, libm %.2f ns: exact / libm = %.2f (goal <= 1.30)\n",
                    exact, libm, exact / libm);
    }
    benchmark::Shutdown();
    return 0;
}
