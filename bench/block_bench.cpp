// Cost of the block's calls against the limits that bound them:
//   - a holding call (no update) against an empty call through the same
//     loader, the floor of any call;
//   - an updating call against the latency of one sine + cosine pair, which
//     an update (one dependent chain from the angle to the counts) cannot beat;
// for the simuser library, for dq_controller_step and per step of
// dq_controller_run; and a stream of 1 us steps, holding and updating calls
// as a host meets them, per call. Also one sine plus one cosine of independent angles
// (throughput, not latency), the C library's and the block's correctly
// rounded pair; and the updating call of the block in both sine and cosine
// variants (DQ_SINCOS) with their ratio (goal <= 1.3).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <functional>
#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif
#include <string>
#include <vector>

#include "bench/median_reporter.h"
#include "control/exact_sine_cosine.h"
#include "control/sine_cosine.h"
#include "control/synchronous_angle.h"
#include "dq_block_contract.h"
#include "dq_controller.h"
#include "loader/block_loader.h"
#include "tools/fp_modes/fp_modes.h"

namespace {

constexpr double SAMPLE_PERIOD = 0.0001;  // [s] the block's update period
constexpr double HOLD_STEP = 0.0;         // [s] a step that never reaches the period
constexpr double HOLD_TIME_STEP = 1e-6;   // [s] how far sim_time moves per holding call
constexpr double RUN_END_TIME = 0.7;      // [s] the updating loops start again at 0 after this
constexpr double FEEDBACK_GAIN = 0.1;     // ia of the next call = 0.1 * id_meas: keeps the integrators bounded
constexpr std::size_t RUN_BATCH = 256;    // steps per dq_controller_run call
constexpr double FINE_STEP = 1e-6;        // [s] a host step of 1 us: 100 calls per update

using inputs_t = double[DQ_INPUT_SLOTS];
using outputs_t = double[DQ_OUTPUT_SLOTS];

void initial_inputs(inputs_t& in)
{
    in[DQ_IN_VDC] = 600;
    in[DQ_IN_IA] = 1.5;
    in[DQ_IN_IB] = 0.5;
    in[DQ_IN_IC] = -2;
}

// ---- the call loops, the same for every entry ---------------------------------------
//
// call(sim_time, time_step, inputs, outputs) is simuser through the loader,
// the empty entry through the loader, or dq_controller_step.

template <typename Call>
void holding_loop(benchmark::State& state, Call call)
{
    inputs_t in;
    initial_inputs(in);
    outputs_t out;
    double t = 0;
    for (auto _ : state) {
        call(t, HOLD_STEP, in, out);
        benchmark::DoNotOptimize(out);
        t = t + HOLD_TIME_STEP;
    }
}

// Calls of `step` each on a closed loop: every call updates with a step of
// SAMPLE_PERIOD; with FINE_STEP, a host's stream of fine steps updates on
// every 100th call, the holding calls among them as the block meets them
// (most without the floating-point guard, some through it).
template <typename Call>
void stepping_loop(benchmark::State& state, Call call, double step)
{
    inputs_t in;
    initial_inputs(in);
    outputs_t out;
    double t = 0;
    for (auto _ : state) {
        call(t, step, in, out);
        benchmark::DoNotOptimize(out);
        in[DQ_IN_IA] = out[DQ_OUT_ID_MEAS] * FEEDBACK_GAIN;
        t = t + step;
        if (t > RUN_END_TIME) {
            t = 0;
        }
    }
}

template <typename Call>
void updating_loop(benchmark::State& state, Call call)
{
    stepping_loop(state, call, SAMPLE_PERIOD);
}

template <typename Call>
void fine_step_loop(benchmark::State& state, Call call)
{
    stepping_loop(state, call, FINE_STEP);
}

// A fresh load's entry, as a call for the loops.
struct loaded_entry {
    loader::block_library lib;
    loader::simuser_fn entry;

    explicit loaded_entry(const char* path) : lib(loader::block_library::open_fresh(path)), entry(lib.simuser()) {}
    void operator()(double t, double dt, double* in, double* out) const { entry(t, dt, in, out); }
};

// An instance of dq_controller, as a call for the loops.
struct controller_entry {
    dq_controller* c = dq_controller_create();

    controller_entry() = default;
    controller_entry(const controller_entry&) = delete;
    controller_entry& operator=(const controller_entry&) = delete;
    ~controller_entry() { dq_controller_destroy(c); }
    void operator()(double t, double dt, const double* in, double* out) const { dq_controller_step(c, t, dt, in, out); }
};

void BM_empty_call(benchmark::State& state)
{
    const loaded_entry empty(DQ_EMPTY_BLOCK_PATH);
    holding_loop(state, std::cref(empty));
}

void BM_holding_call(benchmark::State& state)
{
    const loaded_entry block(DQ_BLOCK_PATH);
    holding_loop(state, std::cref(block));
}

void BM_updating_call(benchmark::State& state)
{
    const loaded_entry block(DQ_BLOCK_PATH);
    updating_loop(state, std::cref(block));
}

void BM_fine_step_call(benchmark::State& state)
{
    const loaded_entry block(DQ_BLOCK_PATH);
    fine_step_loop(state, std::cref(block));
}

// The same updating calls on each variant's library.
void BM_updating_call_libm(benchmark::State& state)
{
    const loaded_entry block(DQ_BLOCK_LIBM_PATH);
    updating_loop(state, std::cref(block));
}

void BM_updating_call_exact(benchmark::State& state)
{
    const loaded_entry block(DQ_BLOCK_EXACT_PATH);
    updating_loop(state, std::cref(block));
}

void BM_controller_step_holding(benchmark::State& state)
{
    const controller_entry controller;
    holding_loop(state, std::cref(controller));
}

void BM_controller_step_updating(benchmark::State& state)
{
    const controller_entry controller;
    updating_loop(state, std::cref(controller));
}

void BM_controller_step_fine(benchmark::State& state)
{
    const controller_entry controller;
    fine_step_loop(state, std::cref(controller));
}

// ---- sine and cosine --------------------------------------------------------------

// One sine and one cosine of an angle that advances like the block's; the
// next angle does not wait for the pair, so the pairs overlap (throughput).
void BM_sin_cos_baseline(benchmark::State& state)
{
    double theta = 0;
    for (auto _ : state) {
        theta = control::advance_angle(theta);
        benchmark::DoNotOptimize(theta);
        const control::sine_cosine sc = control::angle_sine_cosine(theta);
        benchmark::DoNotOptimize(sc.sin);
        benchmark::DoNotOptimize(sc.cos);
    }
}

// The same angles through the block's correctly rounded pair.
void BM_exact_sin_cos_baseline(benchmark::State& state)
{
    double theta = 0;
    for (auto _ : state) {
        theta = control::advance_angle(theta);
        benchmark::DoNotOptimize(theta);
        const control::sine_cosine sc = control::exact_sine_cosine(theta);
        benchmark::DoNotOptimize(sc.sin);
        benchmark::DoNotOptimize(sc.cos);
    }
}

// The same pairs as one dependent chain: each angle waits for the previous
// pair ((s - s) + (c - c) is +0.0 for finite s and c, and the compiler must
// compute it), so an iteration costs the latency of one pair plus the
// angle's own advance, as in an update. The angles are the block's.
void BM_sin_cos_latency(benchmark::State& state)
{
    double theta = 0;
    for (auto _ : state) {
        const control::sine_cosine sc = control::angle_sine_cosine(theta);
        theta = control::advance_angle(theta + ((sc.sin - sc.sin) + (sc.cos - sc.cos)));
    }
    benchmark::DoNotOptimize(theta);
}

// ---- dq_controller ------------------------------------------------------------------

// A closed-loop call sequence like updating_loop's (or a holding one),
// recorded once, for dq_controller_run to replay in batches.
struct recorded_calls {
    std::vector<double> sim_time;
    std::vector<double> time_step;
    std::vector<double> inputs;  // RUN_BATCH x DQ_INPUT_SLOTS

    static recorded_calls updating()
    {
        recorded_calls r;
        dq_controller* c = dq_controller_create();
        inputs_t in;
        initial_inputs(in);
        outputs_t out;
        double t = 0;
        for (std::size_t k = 0; k < RUN_BATCH; ++k) {
            r.sim_time.push_back(t);
            r.time_step.push_back(SAMPLE_PERIOD);
            r.inputs.insert(r.inputs.end(), in, in + DQ_INPUT_SLOTS);
            dq_controller_step(c, t, SAMPLE_PERIOD, in, out);
            in[DQ_IN_IA] = out[DQ_OUT_ID_MEAS] * FEEDBACK_GAIN;
            t = t + SAMPLE_PERIOD;
        }
        dq_controller_destroy(c);
        return r;
    }

    // 1 us steps from 0: an update every 100th step.
    static recorded_calls fine()
    {
        recorded_calls r = updating();
        for (std::size_t k = 0; k < RUN_BATCH; ++k) {
            r.sim_time[k] = static_cast<double>(k) * FINE_STEP;
            r.time_step[k] = FINE_STEP;
        }
        return r;
    }

    static recorded_calls holding()
    {
        recorded_calls r = updating();
        for (std::size_t k = 0; k < RUN_BATCH; ++k) {
            r.sim_time[k] = static_cast<double>(k) * HOLD_TIME_STEP;
            r.time_step[k] = HOLD_STEP;
        }
        return r;
    }
};

void controller_run_loop(benchmark::State& state, const recorded_calls& calls)
{
    dq_controller* c = dq_controller_create();
    std::vector<double> out(RUN_BATCH * DQ_OUTPUT_SLOTS);
    for (auto _ : state) {
        dq_controller_run(c, RUN_BATCH, calls.sim_time.data(), calls.time_step.data(), calls.inputs.data(),
                          out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(RUN_BATCH));
    dq_controller_destroy(c);
}

void BM_controller_run_holding(benchmark::State& state)
{
    controller_run_loop(state, recorded_calls::holding());
}

void BM_controller_run_updating(benchmark::State& state)
{
    controller_run_loop(state, recorded_calls::updating());
}

void BM_controller_run_fine(benchmark::State& state)
{
    controller_run_loop(state, recorded_calls::fine());
}

BENCHMARK(BM_empty_call);
BENCHMARK(BM_holding_call);
BENCHMARK(BM_updating_call);
BENCHMARK(BM_sin_cos_baseline);
BENCHMARK(BM_exact_sin_cos_baseline);
BENCHMARK(BM_updating_call_libm);
BENCHMARK(BM_updating_call_exact);
BENCHMARK(BM_sin_cos_latency);
BENCHMARK(BM_controller_step_holding);
BENCHMARK(BM_controller_step_updating);
BENCHMARK(BM_controller_run_holding);
BENCHMARK(BM_controller_run_updating);
BENCHMARK(BM_fine_step_call);
BENCHMARK(BM_controller_step_fine);
BENCHMARK(BM_controller_run_fine);

// ---- the floating-point guard (block/fp_environment.h) -------------------------
// The holding call with the caller in the block's mode and with the
// caller's flush-to-zero set (neither enters the guard: block/holding_call.h),
// and on a library built without the guard; the updating call with and
// without it. On x86, what the guard's one path avoids: reading MXCSR back
// into a register costs more than writing it.

void BM_guard_holding_caller_default(benchmark::State& state)
{
    const loaded_entry block(DQ_BLOCK_PATH);
    holding_loop(state, std::cref(block));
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
    const loaded_entry block(DQ_BLOCK_PATH);
    holding_loop(state, std::cref(block));
    fp_modes::write_state(host);
}

void BM_guard_holding_unguarded(benchmark::State& state)
{
    const loaded_entry block(DQ_UNGUARDED_BLOCK_PATH);
    holding_loop(state, std::cref(block));
}

void BM_guard_updating(benchmark::State& state)
{
    const loaded_entry block(DQ_BLOCK_PATH);
    updating_loop(state, std::cref(block));
}

void BM_guard_updating_unguarded(benchmark::State& state)
{
    const loaded_entry block(DQ_UNGUARDED_BLOCK_PATH);
    updating_loop(state, std::cref(block));
}

BENCHMARK(BM_guard_holding_caller_default);
BENCHMARK(BM_guard_holding_caller_ftz);
BENCHMARK(BM_guard_holding_unguarded);
BENCHMARK(BM_guard_updating);
BENCHMARK(BM_guard_updating_unguarded);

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

struct ratio_row {
    const char* what;
    double holding_ns;
    double updating_ns;
};

constexpr double HOLDING_GOAL = 2.0;   // holding call / empty call
constexpr double UPDATING_GOAL = 1.8;  // updating call / sin+cos latency
constexpr double EXACT_GOAL = 1.3;     // updating call, exact variant / libm variant

void print_ratios(const bench::median_reporter& r)
{
    const double empty = r.time("BM_empty_call");
    const double latency = r.time("BM_sin_cos_latency");
    const double per_step = 1.0 / static_cast<double>(RUN_BATCH);
    const ratio_row rows[] = {
        {"simuser (loader)", r.time("BM_holding_call"), r.time("BM_updating_call")},
        {"dq_controller_step", r.time("BM_controller_step_holding"), r.time("BM_controller_step_updating")},
        {"dq_controller_run, per step", r.time("BM_controller_run_holding") * per_step,
         r.time("BM_controller_run_updating") * per_step},
    };
    std::printf("\nempty call %.2f ns, sin+cos latency %.2f ns, sin+cos throughput %.2f ns\n", empty, latency,
                r.time("BM_sin_cos_baseline"));
    std::printf("%-28s %10s %10s %16s %18s\n", "", "holding", "updating", "holding/empty", "updating/latency");
    for (const ratio_row& row : rows) {
        if (row.holding_ns <= 0 || row.updating_ns <= 0 || empty <= 0 || latency <= 0) {
            continue;  // filtered out
        }
        const double hold_ratio = row.holding_ns / empty;
        const double update_ratio = row.updating_ns / latency;
        std::printf("%-28s %7.2f ns %7.2f ns %10.2f %-5s %12.2f %s\n", row.what, row.holding_ns, row.updating_ns,
                    hold_ratio, hold_ratio <= HOLDING_GOAL ? "" : "(>2)", update_ratio,
                    update_ratio <= UPDATING_GOAL ? "" : "(>1.8)");
    }
    std::printf("goals: holding/empty <= %.1f, updating/latency <= %.1f\n", HOLDING_GOAL, UPDATING_GOAL);
    const double fine[] = {r.time("BM_fine_step_call"), r.time("BM_controller_step_fine"),
                           r.time("BM_controller_run_fine") * per_step};
    if (fine[0] > 0 && fine[1] > 0 && fine[2] > 0 && empty > 0) {
        std::printf("1 us steps (an update every 100th call), per call: simuser %.2f ns (%.2f x empty), "
                    "dq_controller_step %.2f ns (%.2f x), dq_controller_run %.2f ns (%.2f x)\n",
                    fine[0], fine[0] / empty, fine[1], fine[1] / empty, fine[2], fine[2] / empty);
    }

    const double libm = r.time("BM_updating_call_libm");
    const double exact = r.time("BM_updating_call_exact");
    if (libm > 0 && exact > 0) {
        std::printf("sin+cos throughput: exact %.2f ns, libm %.2f ns\n", r.time("BM_exact_sin_cos_baseline"),
                    r.time("BM_sin_cos_baseline"));
        std::printf("updating call, exact sine and cosine %.2f ns, libm %.2f ns: exact / libm = %.2f (goal <= %.2f)\n",
                    exact, libm, exact / libm, EXACT_GOAL);
    }
}

// The guard's figures and their ratios to the unguarded library.
void print_guard_figures(const bench::median_reporter& r)
{
    const double plain = r.time("BM_guard_holding_caller_default");
    const double ftz = r.time("BM_guard_holding_caller_ftz");
    const double bare = r.time("BM_guard_holding_unguarded");
    const double update = r.time("BM_guard_updating");
    const double update_bare = r.time("BM_guard_updating_unguarded");
    if (plain > 0 && ftz > 0 && bare > 0) {
        std::printf("\nholding call (it enters no guard): caller in the block's mode %.2f ns, caller with "
                    "flush-to-zero %.2f ns; the library built without the guard %.2f ns\n",
                    plain, ftz, bare);
        std::printf("holding call / the library built without the guard: caller in the block's mode %.2f, caller "
                    "with flush-to-zero %.2f\n",
                    plain / bare, ftz / bare);
    }
    if (update > 0 && update_bare > 0) {
        std::printf("updating call: with the guard %.2f ns, without %.2f ns, ratio %.2f\n", update, update_bare,
                    update / update_bare);
    }
    const double read_back = r.time("BM_guard_mxcsr_read_back");
    const double write = r.time("BM_guard_mxcsr_write");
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
    bench::median_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_ratios(reporter);
    print_guard_figures(reporter);
    benchmark::Shutdown();
    return 0;
}
