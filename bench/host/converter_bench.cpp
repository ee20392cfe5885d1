// Speed and memory of converter_sim's run. One iteration is one default run
// (0.7 s at a 1 us host step, 700,000 block calls):
//   closed loop   the block and the converter model, each call handed to a
//                 consumer that does nothing (both models)
//   no outputs    the closed loop with the online summary, as converter_sim
//                 runs without --csv and --plot
//   csv every 10  and every row: plus the CSV writer into a file
//   plot          gnuplot drawing the envelope of a 0.7 s and of a 200 s run
// After the benchmarks: the ratios no outputs / closed loop and csv every 10
// / no outputs (and every row / no outputs), and the peak memory (maximum
// resident set) of converter_sim itself for the default run and for 200 s
// at 1 us, each in a child process (--skip_memory leaves them out).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/median_reporter.h"
#include "dq_block_contract.h"
#include "host/analysis/online_summary.h"
#include "host/builtin/builtin_engine.h"
#include "host/converter/converter_model.h"
#include "host/output/csv_writer.h"
#include "host/output/safe_output.h"
#include "host/output/plot_envelope.h"
#include "host/output/plot_writer.h"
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

struct child_run {
    double seconds = 0.0;
    long max_rss_kb = 0;
    int status = -1;
};

// converter_sim with args, its output to /dev/null: wall time and maximum
// resident set.
child_run run_converter_sim(const std::vector<std::string>& args)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = ::open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        std::vector<std::string> copy = args;
        std::string program = DQ_CONVERTER_SIM;
        std::vector<char*> argv{program.data()};
        for (std::string& a : copy) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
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

// Linux keeps a process's peak resident set across fork and exec: the runs
// are made before the benchmarks, while this process is still small.
std::string memory_runs()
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
        {"200 s, --plot", {"--quiet", "--duration", "200", "--plot", png}},
        {"0.7 s, --html", {"--quiet", "--html", html}},
        {"200 s, --html", {"--quiet", "--duration", "200", "--html", html}},
    };
    std::string text = "\nconverter_sim (built-in engine at a 1 us host step unless said), peak memory (maximum "
                       "resident set) and wall time:\n";
    for (const auto& r : runs) {
        const child_run c = run_converter_sim(r.args);
        char line[160];
        std::snprintf(line, sizeof line, "  %-40s %7.1f MB  %7.2f s%s\n", r.what,
                      static_cast<double>(c.max_rss_kb) / 1024.0, c.seconds, c.status == 0 ? "" : "  (failed)");
        text += line;
    }
    fs::remove_all(dir);
    return text;
}

}  // namespace

BENCHMARK(BM_switching_closed_loop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_averaged_closed_loop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_switching_model_only);
BENCHMARK(BM_run_no_outputs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_run_csv_every_10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_run_csv_every_row)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plot_of_0_7_s)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plot_of_200_s)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // --skip_memory: no converter_sim runs for the peak memory.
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
    const std::string memory_figures = memory ? memory_runs() : std::string();
    bench::median_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double loop = reporter.time("BM_switching_closed_loop");
    const double none = reporter.time("BM_run_no_outputs");
    const double csv10 = reporter.time("BM_run_csv_every_10");
    const double csv1 = reporter.time("BM_run_csv_every_row");
    if (loop > 0 && none > 0) {
        std::printf("\ndefault run without outputs / closed loop alone = %.2f (%.1f ms / %.1f ms)\n", none / loop, none,
                    loop);
    }
    if (none > 0 && csv10 > 0) {
        std::printf("default run with --csv every 10th row / without outputs = %.2f (%.1f ms)\n", csv10 / none, csv10);
    }
    if (none > 0 && csv1 > 0) {
        std::printf("default run with --csv of every row / without outputs = %.2f (%.1f ms)\n", csv1 / none, csv1);
    }
    std::fputs(memory_figures.c_str(), stdout);
    benchmark::Shutdown();
    return 0;
}
