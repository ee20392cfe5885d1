// converter_sim: runs the control block in closed loop with a converter model
// and reports how the d-q currents follow their references.
//
//   converter_sim [--block PATH] [--duration S] [--step S] [--vdc V] [--r OHM]
//                 [--l H] [--model switching|averaged] [--csv PATH|-]
//                 [--csv-every N] [--plot PATH.png|PATH.svg] [--plot-window T0:T1]
//                 [--html PATH|-] [--html-window T0:T1]... [--summary-json PATH|-]
//                 [--engine builtin|ngspice] [--netlist FILE] [--max-step S]
//                 [--ngspice-log] [--timeout S] [--quiet] [--version] [--man-page]
//
// --help and the man page (--man-page; the build installs it) come from one
// set of options and texts (help_text.h).
//
// The block and the engine run in a worker process, watched by this one,
// which publishes the outputs only on the worker's report of success
// (host/app/supervisor.h).
//
// Exit status (exit_code()): 0 on success; 2 for a usage error (a malformed
// command line, a refused value or a bound of the run); 1 for a failed run
// (the block, the netlist, an output, or the run itself).
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "host/app/help_text.h"
#include "host/app/man_page.h"
#include "host/app/outputs.h"
#include "host/app/simulation.h"
#include "host/app/supervisor.h"
#include "host/config/exit_status.h"
#include "host/config/run_options.h"

namespace {

namespace fs = std::filesystem;

std::string default_block_path()
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    const fs::path dir = ec ? fs::path(".") : exe.parent_path();
    return (dir / DQ_BLOCK_FILE_NAME).string();
}

// The one mapping of what went wrong to an exit status: a value or a
// combination of options that is refused (std::invalid_argument, which a
// bound's limit_error is) is a usage error; everything else a failed run.
int exit_code(const std::exception& e)
{
    return dynamic_cast<const std::invalid_argument*>(&e) ? host::EXIT_USAGE : host::EXIT_RUN_FAILED;
}


// A number option's value: an empty or blank one is a mistake, which the
// parser would otherwise take as 0.
const CLI::Validator NUMBER(
    [](std::string& text) {
        return text.find_first_not_of(" \t") == std::string::npos ? std::string("an empty value is not a number")
                                                                   : std::string();
    },
    "");

// The options a run may leave unused are refused by name (used_options.h):
// the ones that the command line named.
std::vector<std::string> given_options(const CLI::App& app)
{
    std::vector<std::string> given;
    for (const CLI::Option* opt : app.get_options()) {
        if (opt->count() > 0) {
            given.push_back(opt->get_name());
        }
    }
    return given;
}

// An empty output path is a mistake, not "no output".
const CLI::Validator OUTPUT_PATH(
    [](std::string& path) { return path.empty() ? std::string("an empty path names no file") : std::string(); },
    "PATH");

void add_scenario_options(CLI::App& app, host::run_options& o, std::string& model)
{
    app.add_option("--block", o.block, "block library to load")
        ->default_str(std::string(DQ_BLOCK_FILE_NAME) + " beside converter_sim");
    app.add_option("--duration", o.scenario.duration,
                   "simulated time [s]; the built-in engine runs whole host steps, rounding up")
        ->check(NUMBER);
    app.add_option("--step", o.scenario.step, "host step [s] (the built-in engine)")->check(NUMBER);
    app.add_option("--vdc", o.scenario.vdc, "DC-link voltage [V]")->check(NUMBER);
    app.add_option("--r", o.scenario.r, "load resistance per phase [Ohm] (the R-L star)")->check(NUMBER);
    app.add_option("--l", o.scenario.l, "load inductance per phase [H] (the R-L star)")->check(NUMBER);
    app.add_option("--model", model, "converter model")->check(CLI::IsMember({"switching", "averaged"}));
}

// "T0:T1" as a window of simulated time [s].
host::time_window parse_window(const std::string& text)
{
    const std::size_t colon = text.find(':');
    host::time_window w;
    std::size_t used_from = 0, used_to = 0;
    try {
        if (colon == std::string::npos) {
            throw std::invalid_argument("no colon");
        }
        const std::string from = text.substr(0, colon), to = text.substr(colon + 1);
        w.from = std::stod(from, &used_from);
        w.to = std::stod(to, &used_to);
        if (used_from != from.size() || used_to != to.size()) {
            throw std::invalid_argument("trailing text");
        }
    } catch (const std::exception&) {
        throw CLI::ValidationError("'" + text + "' is no window T0:T1 (two times in seconds, e.g. 0.1995:0.201)");
    }
    return w;
}

// Every output of the table (host/app/outputs.h), and the options that
// belong to one of them.
void add_output_options(CLI::App& app, host::run_options& o)
{
    for (const host::output_kind& kind : host::OUTPUTS) {
        app.add_option(std::string("--") + kind.name, o.outputs[kind.name], kind.help)->check(OUTPUT_PATH);
    }
    app.add_option("--csv-every", o.csv_every, "keep every N-th block call in the CSV (and the last)")
        ->check(NUMBER)
        ->check(CLI::Range(std::size_t{1}, std::size_t{1000000000}));
    app.add_option_function<std::string>(
        "--plot-window", [&o](const std::string& t) { o.plot_window = parse_window(t); },
        "plot only the calls from T0 to T1 [s], 0 <= T0 < T1, T0 before the run's end (needs --plot)")
        ->type_name("T0:T1");
    app.add_option_function<std::vector<std::string>>(
           "--html-window",
           [&o](const std::vector<std::string>& ts) {
               for (const std::string& t : ts) {
                   o.html_windows.push_back(parse_window(t));
               }
           },
           "keep every call from T0 to T1 [s] as exact samples in the --html page, beside those from 1 ms before "
           "to 9 ms after each change of the references (may be given several times; needs --html)")
        ->type_name("T0:T1")
        ->allow_extra_args(false);
    app.add_flag("--quiet", o.quiet, "print neither the summary nor progress; only errors");
}

// A bound that is no number (nan) would be no bound.
const CLI::Validator FINITE(
    [](std::string& text) {
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        return end != text.c_str() && !std::isfinite(v) ? std::string("must be a finite number") : std::string();
    },
    "");

void add_supervisor_options(CLI::App& app, host::supervisor_options& s)
{
    app.add_option("--timeout", s.timeout, "stop the run after this much wall time [s]; 0: no bound")
        ->check(NUMBER)
        ->check(FINITE)
        ->check(CLI::Range(0.0, 1e9));
}

void add_ngspice_options(CLI::App& app, host::run_options& o, std::string& engine)
{
    app.add_option("--engine", engine, "builtin: the exact converter model; ngspice: ngspice solves the load circuit")
        ->check(CLI::IsMember({"builtin", "ngspice"}));
    app.add_option("--netlist", o.ngspice.netlist,
                   "ngspice: the load circuit between the nodes leg_a, leg_b, leg_c (node 0: DC-link midpoint) "
                   "instead of the R-L star")
        ->check(CLI::ExistingFile);
    app.add_option("--max-step", o.ngspice.max_step,
                   "ngspice: largest step [s], from 1e-9 to 1e-4 (one carrier period); 0: ngspice chooses")
        ->check(NUMBER);
    app.add_flag("--ngspice-log", o.ngspice.echo, "ngspice: show ngspice's own output on stderr");
}

// The user's own power stage (docs/power-stage.md).
void add_power_stage_options(CLI::App& app, host::run_options& o, std::string& topology)
{
    host::power_stage_options& st = o.ngspice.stage;
    app.add_option("--power-stage", st.file,
                   "ngspice: your bridge and DC side (nodes dc_p, dc_n, phase_a/b/c, gates gate_a1 ...) instead of "
                   "ideal legs; needs --topology")
        ->check(CLI::ExistingFile);
    app.add_option("--topology", topology, "power stage: its bridge, which sets its gates")
        ->check(CLI::IsMember({"two-level", "npc", "t-type"}));
    app.add_option("--dead-time", st.dead_time, "power stage: on-delay of every switch [s], below half a carrier period");
    app.add_option("--gate-on", st.gate_on, "power stage: gate source voltage of a switch that is on [V]");
    app.add_option("--gate-off", st.gate_off, "power stage: gate source voltage of a switch that is off [V]");
}

// A power stage needs its topology; the options of a power stage without
// one are refused with every other unused option (used_options.h).
void check_power_stage_flags(host::run_options& o, const std::string& topology)
{
    const bool staged = !o.ngspice.stage.file.empty() && o.engine == host::engine_kind::ngspice;
    if (staged && topology.empty()) {
        throw std::invalid_argument("--power-stage needs --topology two-level, npc or t-type");
    }
    o.ngspice.stage.topology = topology == "npc"      ? host::topology::npc
                               : topology == "t-type" ? host::topology::t_type
                                                      : host::topology::two_level;
}

}  // namespace

int main(int argc, char** argv)
{
    // A reader of standard output that goes is a failed write with EPIPE,
    // reported like any other, not a silent death by SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    host::run_options o;
    o.block = default_block_path();
    const host::help_text help = host::converter_sim_help(DQ_INSTALL_LIBDIR, DQ_INSTALL_DOCDIR);
    CLI::App app{help.summary};
    app.option_defaults()->always_capture_default();
    app.footer(host::help_footer(help));
    app.set_version_flag("--version", std::string("converter_sim ") + DQ_PROJECT_VERSION);
    std::string model = "switching", engine = "builtin";
    add_scenario_options(app, o, model);
    add_output_options(app, o);
    add_ngspice_options(app, o, engine);
    std::string topology;
    add_power_stage_options(app, o, topology);
    host::supervisor_options supervision;
    add_supervisor_options(app, supervision);
    bool man = false;
    app.add_flag("--man-page", man, "print the man page (troff) and exit")->group("");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version end here with 0; every malformed command line
        // with the one usage status.
        return app.exit(e) == 0 ? 0 : host::EXIT_USAGE;
    }
    if (man) {
        std::cout << host::man_page(app, help, DQ_PROJECT_VERSION);
        return std::cout.flush() ? 0 : host::EXIT_RUN_FAILED;
    }
    o.given = given_options(app);
    o.model = model == "averaged" ? host::model_kind::averaged : host::model_kind::switching;
    o.engine = engine == "ngspice" ? host::engine_kind::ngspice : host::engine_kind::builtin;
    try {
        check_power_stage_flags(o, topology);
        host::prepared_run run(o);
        return host::supervise(run, supervision, DQ_PROJECT_VERSION);
    } catch (const std::bad_alloc&) {
        std::cerr << "converter_sim: error: the run ran out of memory\n";
        return host::EXIT_RUN_FAILED;
    } catch (const std::exception& e) {
        std::cerr << "converter_sim: error: " << e.what() << "\n";
        return exit_code(e);
    }
}
