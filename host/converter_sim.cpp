// converter_sim: runs the control block in closed loop with a converter model
// and reports how the d-q currents follow their references.
//
//   converter_sim [--block PATH] [--duration S] [--step S] [--vdc V] [--r OHM]
//                 [--l H] [--model switching|averaged] [--csv PATH]
//                 [--csv-every N] [--plot PATH]
//                 [--engine builtin|ngspice] [--netlist FILE] [--max-step S] [--ngspice-log]
//
// Exit status: 0 on success, 1 on a bad value, an unloadable block or an
// unwritable output, CLI11's own codes for a malformed command line.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <CLI/CLI.hpp>

#include "loader/block_loader.h"
#include "host/engine.h"
#include "host/ngspice_engine.h"
#include "host/output.h"

namespace {

namespace fs = std::filesystem;

// Filled by main from the command line and only read by run. The values set before parsing are
// also the defaults that the help text shows.
struct options {
    host::scenario scenario;
    host::model_kind model = host::model_kind::switching;
    std::string block;
    // Empty means that the output was not asked for; the same holds for plot.
    std::string csv;
    std::string plot;
    std::size_t csv_every = 1;
    bool ngspice = false;  // --engine ngspice
    host::ngspice_options ngspice_options;
};

// On Linux /proc/self/exe links to the running program, so the block is looked for beside the
// executable whatever the working directory is. If the link cannot be read, ec is set instead of
// an exception thrown, and the path becomes relative to the working directory.
std::string default_block_path()
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    const fs::path dir = ec ? fs::path(".") : exe.parent_path();
    return (dir / DQ_BLOCK_FILE_NAME).string();
}

// Progress on stderr, only on a terminal and only once the run has taken
// more than about a second.
class progress_meter {
public:
    // last_ copies start_, which works because start_ is declared before it and members are
    // initialised in declaration order.
    progress_meter() : enabled_(isatty(STDERR_FILENO) != 0), start_(clock::now()), last_(start_) {}
    void operator()(double fraction)
    {
        if (!enabled_) {
            return;
        }
        const auto now = clock::now();
        // After the first second, updates come at least 200 ms apart, except that a fraction of
        // 1.0 skips this spacing so that the final 100 % appears. A run that ends within the first
        // second prints nothing.
        if (now - start_ < std::chrono::seconds(1) || (now - last_ < std::chrono::milliseconds(200) && fraction < 1.0)) {
            return;
        }
        last_ = now;
        // The carriage return makes each update overwrite the last, and the fixed field width
        // keeps the text equally long from 0 to 100.
        std::fprintf(stderr, "\rconverter_sim: simulating %3.0f %%", 100.0 * fraction);
        std::fflush(stderr);
        shown_ = true;
    }
    // Ends the progress line also when the run throws, so that main's error message starts on a
    // line of its own.
    ~progress_meter()
    {
        if (shown_) {
            std::fprintf(stderr, "\n");
        }
    }

private:
    using clock = std::chrono::steady_clock;
    bool enabled_;
    bool shown_ = false;
    clock::time_point start_, last_;
};

// Goes from cheap checks to the costly simulation and then to the results. Failures leave as
// exceptions, which main turns into exit status 1.
int run(const options& o)
{
    host::validate(o.scenario);
    if (o.ngspice && !host::ngspice_available()) {
        throw host::ngspice_error("--engine ngspice: the ngspice engine is unavailable, this converter_sim was built "
                                  "without ngspice (install libngspice0-dev and pkg-config: bash "
                                  "scripts/install-deps.sh ngspice, then build again)");
    }
    // Judged by value, not by name: an explicit --max-step 0 equals the default and passes with
    // the built-in engine.
    if (!o.ngspice && (!o.ngspice_options.netlist.empty() || o.ngspice_options.max_step != 0.0 ||
                       o.ngspice_options.echo)) {
        throw std::invalid_argument("--netlist, --max-step and --ngspice-log need --engine ngspice");
    }

    // Every output is reserved before the run, so that a bad path fails now.
    std::unique_ptr<host::output_file> csv, plot;
    std::string gnuplot;
    if (!o.plot.empty()) {
        gnuplot = host::find_gnuplot();
        if (gnuplot.empty()) {
            throw host::output_error("--plot needs gnuplot, which is not on PATH: install Debian's gnuplot-nox "
                                     "(bash scripts/install-deps.sh host)");
        }
    }
    if (!o.csv.empty()) {
        csv = std::make_unique<host::output_file>(o.csv);
    }
    if (!o.plot.empty()) {
        // weakly_canonical resolves links and dot components in the part of a path that exists and
        // accepts a file that does not exist yet, which canonical would reject.
        if (!o.csv.empty() && fs::weakly_canonical(o.csv) == fs::weakly_canonical(o.plot)) {
            throw host::output_error("--csv and --plot name the same file '" + o.plot + "'");
        }
        plot = std::make_unique<host::output_file>(o.plot);
    }

    // Kept until run returns, so the library object outlives the simulation that uses what
    // simuser() gives.
    const loader::block_library lib = loader::block_library::open(o.block);

    host::trace tr;
    // Filled by the ngspice engine only, and read below only in that engine's branch.
    host::ngspice_run_info ngspice_run;
    {
        // The enclosing block destroys the meter before the summary is printed, so its closing
        // newline comes first.
        progress_meter meter;
        // Captures the meter by reference: a copy would keep its own shown_ flag and print its own
        // closing newline.
        const host::progress_fn progress = [&meter](double f) { meter(f); };
        tr = o.ngspice ? host::run_ngspice(o.scenario, lib.simuser(), o.model, o.ngspice_options, progress, &ngspice_run)
                       : host::run_builtin(o.scenario, lib.simuser(), o.model, progress);
    }
    const host::summary sum = host::summarize(tr, o.scenario);

    const host::scenario& s = o.scenario;
    if (o.ngspice) {
        std::cout << "converter_sim: ngspice engine, " << host::model_name(o.model) << " model, vdc " << s.vdc << " V, ";
        if (o.ngspice_options.netlist.empty()) {
            std::cout << "R " << s.r << " Ohm, L " << s.l * 1e3 << " mH";
        } else {
            std::cout << "load " << o.ngspice_options.netlist;
        }
        std::cout << ", " << s.duration << " s\n"
                  << "ngspice accepted " << ngspice_run.accepted_times.size() << " time points\n";
    } else {
        // Values are scaled for reading: an l of 0.002 H prints as 2 mH and a step of 1e-4 s as
        // 100 us.
        std::cout << "converter_sim: " << host::model_name(o.model) << " model, vdc " << s.vdc << " V, R " << s.r
                  << " Ohm, L " << s.l * 1e3 << " mH, step " << s.step * 1e6 << " us, " << s.duration << " s\n";
    }
    std::cout << "block: " << o.block << "\n\n";
    host::print_summary(std::cout, sum);
    // Shows the summary before the files are written, so it is already out if one of those writes
    // throws.
    std::cout << std::flush;

    if (csv) {
        // csv_every goes to the CSV writer alone; the plot below receives the whole trace without
        // it.
        host::write_csv(tr, *csv, o.csv_every);
        std::cout << "csv:  " << csv->target() << "\n";
    }
    if (plot) {
        std::ostringstream title;  // vdc as given: a cast to int is undefined beyond its range
        title << "dq current block, " << (o.ngspice ? "ngspice, " : "") << host::model_name(o.model) << " model, vdc "
              << s.vdc << " V";
        host::write_plot(tr, s, title.str(), *plot, gnuplot);
        std::cout << "plot: " << plot->target() << "\n";
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    options o;
    // Must precede the --block registration, which captures the current value as the default shown
    // in the help.
    o.block = default_block_path();
    CLI::App app{"Runs the dq current block in closed loop with a three-level converter and a star R-L load."};
    // Applies only to options added afterwards, so it has to come before the first add_option.
    app.option_defaults()->always_capture_default();
    app.add_option("--block", o.block, "block library to load");
    app.add_option("--duration", o.scenario.duration, "simulated time [s]; the built-in engine runs whole host steps, rounding up");
    app.add_option("--step", o.scenario.step, "host step [s]");
    app.add_option("--vdc", o.scenario.vdc, "DC-link voltage [V]");
    app.add_option("--r", o.scenario.r, "load resistance per phase [Ohm]");
    app.add_option("--l", o.scenario.l, "load inductance per phase [H]");
    std::string model = "switching";
    app.add_option("--model", model, "converter model")->check(CLI::IsMember({"switching", "averaged"}));
    // An empty output path is a mistake, not "no output".
    const CLI::Validator output_path(
        [](std::string& path) { return path.empty() ? std::string("an empty path names no file") : std::string(); },
        "PATH");
    // A CLI11 validator returns an error text, and an empty string means that the value is
    // accepted.
    app.add_option("--csv", o.csv, "write the trace as CSV to this file")->check(output_path);
    // The lower bound of 1 rules out a stride of zero.
    app.add_option("--csv-every", o.csv_every, "keep every N-th host step in the CSV")
        ->check(CLI::Range(std::size_t{1}, std::size_t{1000000000}));
    app.add_option("--plot", o.plot, "draw the currents as PNG into this file (needs gnuplot)")->check(output_path);
    std::string engine = "builtin";
    app.add_option("--engine", engine, "builtin: the exact converter model; ngspice: ngspice solves the load circuit")
        ->check(CLI::IsMember({"builtin", "ngspice"}));
    app.add_option("--netlist", o.ngspice_options.netlist,
                   "ngspice: the load circuit between the nodes leg_a, leg_b, leg_c (node 0: DC-link midpoint) "
                   "instead of the R-L star")
        ->check(CLI::ExistingFile);
    app.add_option("--max-step", o.ngspice_options.max_step, "ngspice: largest step [s]; 0: ngspice chooses")
        ->check(CLI::NonNegativeNumber);
    app.add_flag("--ngspice-log", o.ngspice_options.echo, "ngspice: show ngspice's own output on stderr");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // A request for help also arrives here as a ParseError; app.exit prints the fitting text
        // and returns the code, 0 for help.
        return app.exit(e);
    }
    // The strings hold the user's choice only after parsing. IsMember has limited them to two
    // names each, so one comparison settles either.
    o.model = model == "averaged" ? host::model_kind::averaged : host::model_kind::switching;
    o.ngspice = engine == "ngspice";
    try {
        return run(o);
    } catch (const std::exception& e) {
        std::cerr << "converter_sim: error: " << e.what() << "\n";
        return 1;
    }
}
