// Speed of the simulation core: the block and the converter model in closed
// loop, as converter_sim runs them but without recording anything. Figures
// are host steps per second (items_per_second); one iteration is one default
// run of 0.7 s at a 1 us host step. The last case adds the trace recording
// that converter_sim does.
#include <benchmark/benchmark.h>

#include <cstddef>

#include "loader/block_loader.h"
#include "host/converter_model.h"
#include "host/engine.h"

namespace {

void closed_loop(benchmark::State& state, host::model_kind model)
{
    const loader::block_library lib = loader::block_library::open_fresh(DQ_BLOCK_PATH);
    const host::scenario s;
    const std::size_t steps = host::step_count(s);
    double sink = 0.0;
    for (auto _ : state) {
        host::run_loop(
            s, lib.simuser(), model, [&sink](double, const double* i, const double*, const double*) { sink += i[0]; },
            [](double) {});
        benchmark::DoNotOptimize(sink);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(steps));
}

void BM_switching_closed_loop(benchmark::State& state)
{
    closed_loop(state, host::model_kind::switching);
}

void BM_averaged_closed_loop(benchmark::State& state)
{
    closed_loop(state, host::model_kind::averaged);
}

// The switching model alone, fixed counts in both bands (two crossings per
// leg and carrier period), no block.
void BM_switching_model_only(benchmark::State& state)
{
    const host::scenario s;
    host::converter_model conv(s.vdc, s.r, s.l, s.step);
    const double upper[3] = {2000.0, 0.0, 0.0};
    const double lower[3] = {7500.0, 3000.0, 6000.0};
    std::size_t k = 0;
    for (auto _ : state) {
        conv.advance_switching(upper, lower, static_cast<double>(k) * s.step, s.step);
        benchmark::DoNotOptimize(conv.current(0));
        ++k;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// What converter_sim spends on the run itself: the loop plus the trace.
void BM_switching_run_with_trace(benchmark::State& state)
{
    const loader::block_library lib = loader::block_library::open_fresh(DQ_BLOCK_PATH);
    const host::scenario s;
    for (auto _ : state) {
        host::trace t = host::run_builtin(s, lib.simuser(), host::model_kind::switching);
        benchmark::DoNotOptimize(t.ia.back());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(host::step_count(s)));
}

}  // namespace

BENCHMARK(BM_switching_closed_loop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_averaged_closed_loop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_switching_model_only);
BENCHMARK(BM_switching_run_with_trace)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
