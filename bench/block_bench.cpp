// Cost of a holding call, an updating call, and one sine plus one cosine,
// with the ratio of an updating call to that baseline.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif
#include <map>
#include <string>
#include <vector>

#include "loader/block_loader.h"
#include "tools/fp_modes/fp_modes.h"

namespace {

constexpr double SAMPLE_PERIOD = 0.0001;   // [s] the block's update period
constexpr double HOLD_STEP = 0.0;          // [s] a step that never reaches the period
constexpr double ANGLE_STEP = 0.037699111848000004;
constexpr double WRAP = 3.141592654;
constexpr double TWO_PI = 6.283185308;

void BM_holding_call(benchmark::State& state)
{
    loader::block_library lib = loader::block_library::open_fresh(DQ_BLOCK_PATH);
    double in[4] = {600, 10, -5, -5};
    double out[23];
    double t = 0;
    for (auto _ : state) {
        lib.simuser()(t, HOLD_STEP, in, out);
        benchmark::DoNotOptimize(out);
        t = t + 1e-6;
    }
}

void BM_updating_call(benchmark::State& state)
{
    loader::block_library lib = loader::block_library::open_fresh(DQ_BLOCK_PATH);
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

BENCHMARK(BM_holding_call);
BENCHMARK(BM_updating_call);
BENCHMARK(BM_sin_cos_baseline);

// ---- the floating-point guard (block/fp_environment.h) -------------------------
// The holding call through the guard with the caller in the block's mode and
// with the caller's flush-to-zero set (the guard takes one path for both),
// and on a library built without the guard; the updating call with and
// without it. On x86, what the guard's one path avoids: reading MXCSR back
// into a register costs more than writing it.

void holding_calls(benchmark::State& state, const char* path)
{
    loader::block_library lib = loader::block_library::open_fresh(path);
    double in[4] = {600, 10, -5, -5};
    double out[23];
    double t = 0;
    for (auto _ : state) {
        lib.simuser()(t, HOLD_STEP, in, out);
        benchmark::DoNotOptimize(out);
        t = t + 1e-6;
    }
}

void BM_guard_holding_caller_default(benchmark::State& state)
{
    holding_calls(state, DQ_BLOCK_PATH);
}

void BM_guard_holding_caller_ftz(benchmark::State& state)
{
    std::vector<std::string> unsupported;
    const std::vector<fp_modes::mode> modes = fp_modes::host_modes(unsupported);
    const fp_modes::fp_state host = fp_modes::read_state();
    for (const fp_modes::mode& m : modes) {
        if (m.name == "ftz") {
            fp_modes::write_state(m.state);
        }
    }
    holding_calls(state, DQ_BLOCK_PATH);
    fp_modes::write_state(host);
}

void BM_guard_holding_unguarded(benchmark::State& state)
{
    holding_calls(state, DQ_UNGUARDED_BLOCK_PATH);
}

void updating_calls(benchmark::State& state, const char* path)
{
    loader::block_library lib = loader::block_library::open_fresh(path);
    double in[4] = {600, 1.5, 0.5, -2};
    double out[23];
    double t = 0;
    for (auto _ : state) {
        lib.simuser()(t, SAMPLE_PERIOD, in, out);
        benchmark::DoNotOptimize(out);
        in[1] = out[8] * 0.1;
        t = t + SAMPLE_PERIOD;
        if (t > 0.7) {
            t = 0;
        }
    }
}

void BM_guard_updating(benchmark::State& state)
{
    updating_calls(state, DQ_BLOCK_PATH);
}

void BM_guard_updating_unguarded(benchmark::State& state)
{
    updating_calls(state, DQ_UNGUARDED_BLOCK_PATH);
}

#if defined(__x86_64__) || defined(__i386__)
void BM_guard_mxcsr_read_back(benchmark::State& state)
{
    for (auto _ : state) {
        unsigned int mxcsr = _mm_getcsr();
        benchmark::DoNotOptimize(mxcsr);
    }
}

void BM_guard_mxcsr_write(benchmark::State& state)
{
    const unsigned int mxcsr = _mm_getcsr();
    for (auto _ : state) {
        _mm_setcsr(mxcsr);
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_guard_mxcsr_read_back);
BENCHMARK(BM_guard_mxcsr_write);
#endif

BENCHMARK(BM_guard_holding_caller_default);
BENCHMARK(BM_guard_holding_caller_ftz);
BENCHMARK(BM_guard_holding_unguarded);
BENCHMARK(BM_guard_updating);
BENCHMARK(BM_guard_updating_unguarded);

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

// The guard's figures and their ratios to the unguarded library.
void print_guard_figures(const ratio_reporter& reporter)
{
    const double plain = reporter.ns("BM_guard_holding_caller_default");
    const double ftz = reporter.ns("BM_guard_holding_caller_ftz");
    const double bare = reporter.ns("BM_guard_holding_unguarded");
    const double update = reporter.ns("BM_guard_updating");
    const double update_bare = reporter.ns("BM_guard_updating_unguarded");
    if (plain > 0 && ftz > 0 && bare > 0) {
        std::printf("\nholding call with the floating-point guard: caller in the block's mode %.2f ns, caller with "
                    "flush-to-zero %.2f ns; without the guard %.2f ns\n",
                    plain, ftz, bare);
        std::printf("holding call with the guard / without: caller in the block's mode %.2f, caller with "
                    "flush-to-zero %.2f\n",
                    plain / bare, ftz / bare);
    }
    if (update > 0 && update_bare > 0) {
        std::printf("updating call: with the guard %.2f ns, without %.2f ns, ratio %.2f\n", update, update_bare,
                    update / update_bare);
    }
    const double read_back = reporter.ns("BM_guard_mxcsr_read_back");
    const double write = reporter.ns("BM_guard_mxcsr_write");
    if (read_back > 0 && write > 0) {
        std::printf("MXCSR: read back into a register %.2f ns, written %.2f ns\n", read_back, write);
    }
}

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
    print_guard_figures(reporter);
    benchmark::Shutdown();
    return 0;
}
