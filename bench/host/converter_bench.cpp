// Speed and memory of converter_sim's run. One iteration is one default run
// (0.7 s at a 1 us host step, 700,000 block calls):
//   plain loop    the reference: the block called directly in a plain loop
//                 with a carrier-averaged R-L model (no port, no guards, no
//                 consumer), the cheapest honest closed loop
//   closed loop   the block and the converter model, each call handed to a
//                 consumer that does nothing (both models)
//   no outputs    the closed loop with the online summary, as converter_sim
//                 runs without --csv and --plot
//   csv every 10  and every row: plus the CSV writer into a file
//   plot          gnuplot drawing the envelope of a 0.7 s and of a 200 s run
//   port call     one call of a block that does nothing through the block
//                 port (guard slots, crash marks, the floating-point check),
//                 and the same without the floating-point check: its cost
//                 per call
// Before the benchmarks, in child processes (--skip_memory leaves them out):
// converter_sim's peak memory (maximum resident set) for the default run, at
// 0.1 and 10 us, and for 200 s; its wall time per host step at 1 and at
// 0.1 us; the ngspice engine's wall time per accepted point against plain
// `ngspice -b` on the same circuit with about as many points.
// After the benchmarks the four ratios with their goals: no outputs / plain
// loop, csv every 10 / no outputs, per host step 0.1 us / 1 us, and ngspice
// engine / plain ngspice per point.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/median_reporter.h"
#include "dq_block_contract.h"
#include "host/analysis/online_summary.h"
#include "host/builtin/builtin_engine.h"
#include "host/config/run_bounds.h"
#include "host/converter/converter_model.h"
#include "host/output/csv_writer.h"
#include "host/output/safe_output.h"
#include "host/output/plot_envelope.h"
#include "host/output/plot_writer.h"
#include "host/port/block_port.h"
#include "host/trace/fan_out.h"
#include "loader/block_loader.h"

namespace {

namespace fs = std::filesystem;

struct ignore_steps : host::step_consumer {
    void step(const host::step_record&) override {}
};

struct discard : host::byte_sink {
    void write(const char*, std::size_t) override {}
};

std::int64_t default_calls()
{
    return 700000;
}

// The reference loop: simuser in a plain loop with the carrier-averaged
// star R-L load of the default scenario.
void BM_plain_loop(benchmark::State& state)
{
    const loader::block_library lib = loader::block_library::open_fresh(DQ_BLOCK_PATH);
    const loader::simuser_fn block = lib.simuser();
    const host::scenario s;
    const std::size_t n = host::host_step_count(s);
    for (auto _ : state) {
        host::converter_model conv(s.vdc, s.r, s.l, s.step);
        double in[DQ_INPUT_SLOTS] = {s.vdc, 0.0, 0.0, 0.0};
        double out[DQ_OUTPUT_SLOTS] = {};
        for (std::size_t k = 0; k < n; ++k) {
            block(static_cast<double>(k) * s.step, s.step, in, out);
            conv.advance_averaged(out + DQ_OUT_UPPER_COUNT_A, out + DQ_OUT_LOWER_COUNT_A, s.step);
            for (int p = 0; p < 3; ++p) {
                in[DQ_IN_IA + p] = conv.current(p);
            }
        }
        benchmark::DoNotOptimize(in[DQ_IN_IA]);
    }
    state.SetItemsProcessed(state.iterations() * default_calls());
}

void BM_closed_loop(benchmark::State& state, host::model_kind model)
{
    const loader::block_library lib = loader::block_library::open_fresh(DQ_BLOCK_PATH);
    ignore_steps none;
    for (auto _ : state) {
        host::run_builtin(host::scenario{}, lib.simuser(), model, none);
    }
    state.SetItemsProcessed(state.iterations() * default_calls());
}

void BM_switching_closed_loop(benchmark::State& state)
{
    BM_closed_loop(state, host::model_kind::switching);
}

void BM_averaged_closed_loop(benchmark::State& state)
{
    BM_closed_loop(state, host::model_kind::averaged);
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

// The default run as converter_sim makes it; csv_every 0: no CSV.
void default_run(benchmark::State& state, std::size_t csv_every)
{
    const loader::block_library lib = loader::block_library::open_fresh(DQ_BLOCK_PATH);
    const fs::path dir = fs::temp_directory_path();
    for (auto _ : state) {
        host::online_summary summary;
        host::fan_out consumers;
        consumers.add(summary);
        if (csv_every == 0) {
            host::run_builtin(host::scenario{}, lib.simuser(), host::model_kind::switching, consumers);
        } else {
            host::output_set outputs;
            const std::unique_ptr<host::safe_output> file =
                outputs.reserve("--csv", (dir / "converter_bench.csv").string());  // never published
            host::csv_writer csv(*file, csv_every);
            consumers.add(csv);
            host::run_builtin(host::scenario{}, lib.simuser(), host::model_kind::switching, consumers);
        }
        benchmark::DoNotOptimize(summary.result().stages.data());
    }
    state.SetItemsProcessed(state.iterations() * default_calls());
}

void BM_run_no_outputs(benchmark::State& state)
{
    default_run(state, 0);
}

void BM_run_csv_every_10(benchmark::State& state)
{
    default_run(state, 10);
}

void BM_run_csv_every_row(benchmark::State& state)
{
    default_run(state, 1);
}

// The plot of a run of `duration` seconds: its envelope filled by a stream
// of calls at 1 us carrying a 60 Hz current with a switching ripple, then
// drawn by gnuplot (only the drawing is timed).
void plot_of(benchmark::State& state, double duration)
{
    const std::string gnuplot = host::find_gnuplot();
    if (gnuplot.empty()) {
        state.SkipWithError("gnuplot is not on PATH");
        return;
    }
    host::plot_envelope envelope(duration, host::PLOT_WIDTH);
    double in[DQ_INPUT_SLOTS] = {600.0, 0.0, 0.0, 0.0};
    double out[DQ_OUTPUT_SLOTS] = {};
    host::step_record r;
    r.inputs = in;
    r.outputs = out;
    const auto n = static_cast<std::size_t>(duration / 1e-6);
    for (std::size_t k = 0; k < n; ++k) {
        r.sim_time = static_cast<double>(k) * 1e-6;
        const double ripple = 0.1 * static_cast<double>(k % 100) / 100.0;
        in[DQ_IN_IA] = 10.0 * std::sin(377.0 * r.sim_time) + ripple;
        envelope.step(r);
    }
    for (auto _ : state) {
        discard png;
        host::write_plot(envelope, "benchmark", host::plot_format::png, png, gnuplot);
    }
}

void BM_plot_of_0_7_s(benchmark::State& state)
{
    plot_of(state, 0.7);
}

void BM_plot_of_200_s(benchmark::State& state)
{
    plot_of(state, 200.0);
}

// One call through the port, as every engine makes it.
void BM_port_call(benchmark::State& state)
{
    const loader::block_library lib = loader::block_library::open_fresh(DQ_EMPTY_BLOCK_PATH);
    host::block_port port(lib.simuser(), 600.0);
    const double currents[3] = {1.0, -0.5, -0.5};
    double t = 0.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(port.call(t, 1e-6, currents));
        t += 1e-6;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The same call without the floating-point check (call_block() as it was
// before it): what the check costs is the difference.
void BM_port_call_without_fp_check(benchmark::State& state)
{
    const loader::block_library lib = loader::block_library::open_fresh(DQ_EMPTY_BLOCK_PATH);
    loader::guarded_vectors v;
    v.inputs()[DQ_IN_VDC] = 600.0;
    const loader::simuser_fn entry = lib.simuser();
    double t = 0.0;
    for (auto _ : state) {
        double* in = v.inputs();
        in[DQ_IN_IA] = 1.0;
        in[DQ_IN_IB] = -0.5;
        in[DQ_IN_IC] = -0.5;
        v.arm();
        host::call_marks& m = host::current_call_marks();
        m.call_time = t;
        m.calls = m.calls + 1;
        m.in_call = 1;
        entry(t, 1e-6, v.inputs(), v.outputs());
        m.in_call = 0;
        benchmark::DoNotOptimize(v.intact());
        benchmark::DoNotOptimize(v.outputs());
        t += 1e-6;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

struct child_run {
    double seconds = 0.0;
    long max_rss_kb = 0;
    int status = -1;
};

// program with args, its standard output into `out` (or /dev/null), the
// rest to /dev/null: wall time and maximum resident set.
child_run run_program(const std::string& program, const std::vector<std::string>& args, const std::string& out = "")
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = ::open("/dev/null", O_RDWR);
        const int out_fd = out.empty() ? null_fd : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(null_fd, 0);
        dup2(out_fd, 1);
        dup2(null_fd, 2);
        std::vector<std::string> copy = args;
        std::string name = program;
        std::vector<char*> argv{name.data()};
        for (std::string& a : copy) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        execvp(name.c_str(), argv.data());
        _exit(127);
    }
    child_run r;
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.max_rss_kb = usage.ru_maxrss;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

child_run run_converter_sim(const std::vector<std::string>& args)
{
    return run_program(DQ_CONVERTER_SIM, args);
}

std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The number after `key` in text (0 if it is not there).
double number_after(const std::string& text, const std::string& key)
{
    const std::size_t at = text.find(key);
    return at == std::string::npos ? 0.0 : std::strtod(text.c_str() + at + key.size(), nullptr);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

constexpr int CHILD_REPETITIONS = 3;  // runs of each child, the median taken

// The same circuit as the ngspice engine's default run (the star R-L load of
// the default scenario behind three leg sources, 0.7 s, the engine's print
// step), its legs switched by two pulse sources with 3 us edges and one at
// 0 V: about as many accepted points as the engine's run (308,010 against
// 308,579 with ngspice 39).
const char* const PLAIN_NETLIST = R"(* balanced star R-L load behind three leg sources, pulsed
ra leg_a pa 10
la pa star 0.01
rb leg_b pb 10
lb pb star 0.01
rc leg_c pc 10
lc pc star 0.01
vleg_a leg_a 0 pulse(-300 300 0 3u 3u 47u 100u)
vleg_b leg_b 0 pulse(-300 300 33u 3u 3u 29u 100u)
vleg_c leg_c 0 dc 0
.options acct
.save i(vleg_a) i(vleg_b) i(vleg_c)
.tran 1e-05 0.7 0 uic
.end
)";

// Wall time per accepted point of the ngspice engine's default run and of
// plain `ngspice -b` on PLAIN_NETLIST, medians of CHILD_REPETITIONS runs;
// 0 when ngspice or the engine is missing.
void ngspice_per_point(const fs::path& dir, double& engine_us, double& plain_us, double& engine_points,
                       double& plain_points)
{
    engine_us = plain_us = engine_points = plain_points = 0.0;
    const fs::path json = dir / "ngspice.json", netlist = dir / "plain.cir", log = dir / "plain.log";
    std::ofstream(netlist) << PLAIN_NETLIST;
    std::vector<double> engine, plain;
    for (int k = 0; k < CHILD_REPETITIONS; ++k) {
        const child_run e = run_converter_sim({"--quiet", "--engine", "ngspice", "--summary-json", json.string()});
        engine_points = number_after(read_file(json), "\"accepted_points\": ");
        if (e.status != 0 || engine_points <= 0.0) {
            return;
        }
        engine.push_back(e.seconds / engine_points);
        const child_run p = run_program("ngspice", {"-b", "-r", (dir / "plain.raw").string(), netlist.string()},
                                        log.string());
        plain_points = number_after(read_file(log), "Accepted timepoints = ");
        if (p.status != 0 || plain_points <= 0.0) {
            return;
        }
        plain.push_back(p.seconds / plain_points);
    }
    engine_us = 1e6 * median(engine);
    plain_us = 1e6 * median(plain);
}

// Wall time per host step of the default run at `step` (no outputs),
// median of CHILD_REPETITIONS runs, and the largest peak memory.
void per_step(double step, double& ns, double& mb)
{
    std::vector<double> t;
    mb = 0.0;
    char arg[32];
    std::snprintf(arg, sizeof arg, "%.17g", step);
    for (int k = 0; k < CHILD_REPETITIONS; ++k) {
        const child_run r = run_converter_sim({"--quiet", "--step", arg});
        if (r.status != 0) {
            ns = 0.0;
            return;
        }
        t.push_back(r.seconds);
        mb = std::max(mb, static_cast<double>(r.max_rss_kb) / 1024.0);
    }
    ns = 1e9 * median(t) / std::ceil(0.7 / step - 1e-6);
}

// Linux keeps a process's peak resident set across fork and exec: the runs
// are made before the benchmarks, while this process is still small.
std::string child_runs(double& per_step_ratio, double& ngspice_ratio)
{
    const fs::path dir = fs::temp_directory_path() / ("converter_bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string png = (dir / "run.png").string(), csv = (dir / "run.csv").string();
    const std::string html = (dir / "run.html").string();
    const struct {
        const char* what;
        std::vector<std::string> args;
    } runs[] = {
        {"0.7 s, no outputs", {"--quiet"}},
        {"0.7 s, --plot, --csv every 10th row", {"--quiet", "--plot", png, "--csv", csv, "--csv-every", "10"}},
        {"0.7 s, --engine ngspice", {"--quiet", "--engine", "ngspice"}},
        {"0.7 s at a 0.1 us step", {"--quiet", "--step", "1e-7"}},
        {"0.7 s at a 10 us step", {"--quiet", "--step", "1e-5"}},
        {"200 s, --plot", {"--quiet", "--duration", "200", "--plot", png}},
        {"0.7 s, --html", {"--quiet", "--html", html}},
        {"200 s, --html", {"--quiet", "--duration", "200", "--html", html}},
    };
    std::string text = "\nconverter_sim (built-in engine at a 1 us host step unless said), peak memory (maximum "
                       "resident set) and wall time:\n";
    char line[200];
    for (const auto& r : runs) {
        const child_run c = run_converter_sim(r.args);
        std::snprintf(line, sizeof line, "  %-40s %7.1f MB  %7.2f s%s\n", r.what,
                      static_cast<double>(c.max_rss_kb) / 1024.0, c.seconds, c.status == 0 ? "" : "  (failed)");
        text += line;
    }
    double ns_1 = 0.0, mb_1 = 0.0, ns_01 = 0.0, mb_01 = 0.0;
    per_step(1e-6, ns_1, mb_1);
    per_step(1e-7, ns_01, mb_01);
    per_step_ratio = ns_1 > 0.0 ? ns_01 / ns_1 : 0.0;
    std::snprintf(line, sizeof line,
                  "\nwall time per host step (default run, no outputs, medians of %d): 1 us %.0f ns (%.1f MB), "
                  "0.1 us %.0f ns (%.1f MB)\n",
                  CHILD_REPETITIONS, ns_1, mb_1, ns_01, mb_01);
    text += line;
    double engine_us = 0.0, plain_us = 0.0, engine_points = 0.0, plain_points = 0.0;
    ngspice_per_point(dir, engine_us, plain_us, engine_points, plain_points);
    ngspice_ratio = plain_us > 0.0 ? engine_us / plain_us : 0.0;
    if (ngspice_ratio > 0.0) {
        std::snprintf(line, sizeof line,
                      "wall time per accepted point (medians of %d): --engine ngspice %.2f us (%.0f points), plain "
                      "ngspice -b %.2f us (%.0f points)\n",
                      CHILD_REPETITIONS, engine_us, engine_points, plain_us, plain_points);
    } else {
        std::snprintf(line, sizeof line, "ngspice: the engine or the ngspice program did not run\n");
    }
    text += line;
    fs::remove_all(dir);
    return text;
}

}  // namespace

// The CPU column is the whole process's (every thread's): pinned to one
// core, wall time minus what other processes took of that core.
BENCHMARK(BM_plain_loop)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_switching_closed_loop)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_averaged_closed_loop)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_switching_model_only);
BENCHMARK(BM_run_no_outputs)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_run_csv_every_10)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_run_csv_every_row)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_plot_of_0_7_s)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plot_of_200_s)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_port_call);
BENCHMARK(BM_port_call_without_fp_check);

int main(int argc, char** argv)
{
    // --skip_memory: no converter_sim or ngspice runs (peak memory, per step, per point).
    bool memory = true;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--skip_memory") {
            memory = false;
            for (int j = i; j + 1 < argc; ++j) {
                argv[j] = argv[j + 1];
            }
            --argc;
            break;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    double per_step_ratio = 0.0, ngspice_ratio = 0.0;
    const std::string child_figures = memory ? child_runs(per_step_ratio, ngspice_ratio) : std::string();
    bench::median_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double plain = reporter.time("BM_plain_loop");
    const double loop = reporter.time("BM_switching_closed_loop");
    const double none = reporter.time("BM_run_no_outputs");
    const double csv10 = reporter.time("BM_run_csv_every_10");
    const double csv1 = reporter.time("BM_run_csv_every_row");
    std::fputs(child_figures.c_str(), stdout);
    std::printf("\n");
    if (loop > 0 && none > 0) {
        std::printf("default run without outputs / closed loop alone = %.2f (%.1f ms / %.1f ms)\n", none / loop, none,
                    loop);
    }
    if (none > 0 && csv1 > 0) {
        std::printf("default run with --csv of every row / without outputs = %.2f (%.1f ms)\n", csv1 / none, csv1);
    }
    std::printf("\nthe goals:\n");
    const double plain_cpu = reporter.cpu("BM_plain_loop");
    const double none_cpu = reporter.cpu("BM_run_no_outputs");
    const double csv10_cpu = reporter.cpu("BM_run_csv_every_10");
    if (plain > 0 && none > 0) {
        std::printf("  default run without outputs / plain loop = %.2f (goal <= 3)  (%.1f ms / %.1f ms; by the "
                    "process's CPU time %.2f)\n",
                    none / plain, none, plain, none_cpu / plain_cpu);
    }
    if (none > 0 && csv10 > 0) {
        std::printf("  --csv every 10th row / without outputs = %.2f (goal <= 1.5)  (%.1f ms; by the process's CPU "
                    "time %.2f)\n",
                    csv10 / none, csv10, csv10_cpu / none_cpu);
    }
    if (per_step_ratio > 0) {
        std::printf("  wall time per host step, 0.1 us / 1 us = %.2f (goal <= 1.3)\n", per_step_ratio);
    }
    if (ngspice_ratio > 0) {
        std::printf("  --engine ngspice / plain ngspice -b, per accepted point = %.2f (goal <= 1.2)\n", ngspice_ratio);
    }
    benchmark::Shutdown();
    return 0;
}
