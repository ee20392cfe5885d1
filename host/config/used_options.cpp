/*
 * Refuses a run when an option it was given would have no effect under the chosen engine, load and
 * outputs. A constant table pairs each option with a predicate that tells whether the run uses it,
 * in some rows a second one that recognises a changed value, and the advice for the error text.
 * The check walks the rows from the top and throws at the first offender, so the table's order
 * decides which option is reported, not the order on the command line.
 */
#include "host/config/used_options.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace host {

namespace {

bool ngspice_engine(const run_options& o)
{
    return o.engine == engine_kind::ngspice;
}

bool builtin_engine(const run_options& o)
{
    return o.engine == engine_kind::builtin;
}

// True for every engine but ngspice even when a netlist is set; the --netlist row comes earlier in
// the table and reports that case.
bool rl_star(const run_options& o)
{
    return !ngspice_engine(o) || o.ngspice.netlist.empty();
}

bool plot_asked(const run_options& o)
{
    return !o.output("plot").empty();
}

bool csv_asked(const run_options& o)
{
    return !o.output("csv").empty();
}

bool html_asked(const run_options& o)
{
    return !o.output("html").empty();
}

// A stage file under another engine does not count. The --power-stage row precedes the rows that
// use this predicate, so the missing engine is reported first.
bool power_stage(const run_options& o)
{
    return ngspice_engine(o) && !o.ngspice.stage.file.empty();
}

struct option_use {
    const char* option;
    bool (*used)(const run_options&);
    bool (*set_by_value)(const run_options&);  // given also when its value is not the default (null: only by name)
    const char* why;
};

// With the built-in engine and max_step 1e-6, the --max-step row finds the value nonzero and
// ngspice_engine false, so the run is refused. Rows that compare with a fresh
// power_stage_options() follow its defaults if those change.
const option_use USES[] = {
    {"--netlist", ngspice_engine, [](const run_options& o) { return !o.ngspice.netlist.empty(); },
     "it names the ngspice engine's load circuit; add --engine ngspice"},
    {"--max-step", ngspice_engine, [](const run_options& o) { return o.ngspice.max_step != 0.0; },
     "it bounds ngspice's steps; add --engine ngspice"},
    {"--ngspice-log", ngspice_engine, [](const run_options& o) { return o.ngspice.echo; },
     "it shows ngspice's own output; add --engine ngspice"},
    {"--power-stage", ngspice_engine, [](const run_options& o) { return !o.ngspice.stage.file.empty(); },
     "it names the ngspice engine's power stage; add --engine ngspice"},
    {"--topology", power_stage, nullptr, "it names the bridge of a power stage; add --power-stage"},
    {"--dead-time", power_stage,
     [](const run_options& o) { return o.ngspice.stage.dead_time != power_stage_options().dead_time; },
     "it delays the switches of a power stage; add --power-stage"},
    {"--gate-on", power_stage,
     [](const run_options& o) { return o.ngspice.stage.gate_on != power_stage_options().gate_on; },
     "it sets the gate sources of a power stage; add --power-stage"},
    {"--gate-off", power_stage,
     [](const run_options& o) { return o.ngspice.stage.gate_off != power_stage_options().gate_off; },
     "it sets the gate sources of a power stage; add --power-stage"},
    {"--step", builtin_engine, nullptr,
     "it sets the built-in engine's host step; with --engine ngspice, ngspice chooses its own steps (--max-step "
     "bounds them)"},
    {"--r", rl_star, nullptr, "it sets the R-L star load, which --netlist replaces"},
    {"--l", rl_star, nullptr, "it sets the R-L star load, which --netlist replaces"},
    {"--csv-every", csv_asked, [](const run_options& o) { return o.csv_every != 1; },
     "it thins the CSV; add --csv"},
    {"--plot-window", plot_asked, [](const run_options& o) { return o.plot_window.has_value(); },
     "it sets the window that --plot draws; add --plot FILE"},
    {"--html-window", html_asked, [](const run_options& o) { return !o.html_windows.empty(); },
     "it names exact windows of the --html page; add --html FILE"},
};

}  // namespace

void check_used_options(const run_options& o)
{
    for (const option_use& u : USES) {
        const bool named = std::find(o.given.begin(), o.given.end(), u.option) != o.given.end();
        // An option named at its default value still counts as given. The null test must precede
        // the call, since rows such as --step have no value predicate.
        const bool given = named || (u.set_by_value && u.set_by_value(o));
        if (given && !u.used(o)) {
            throw std::invalid_argument(std::string(u.option) + " is not used by this run: " + u.why);
        }
    }
}

}  // namespace host
