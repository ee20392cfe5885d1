// Everything a converter_sim run is asked to do, as its command line gives
// it.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/config/power_stage_options.h"
#include "host/config/run_bounds.h"
#include "host/config/scenario.h"

namespace host {

enum class engine_kind { builtin, ngspice };

const char* engine_name(engine_kind e);

// What only the ngspice engine takes.
struct ngspice_options {
    // File with the user's load circuit (element and model lines, no title,
    // no analysis, no .end); empty: the balanced star R-L load of the scenario.
    std::string netlist;
    // Largest step ngspice may take [s]; 0 lets ngspice choose (its bound is
    // then a tenth of the carrier period).
    double max_step = 0.0;
    // The user's bridge and DC side instead of the ideal leg sources.
    power_stage_options stage;
    // Copy ngspice's own output to stderr, each line prefixed with "ngspice: ".
    bool echo = false;
    // The most time points a run may take (run_bounds.h; not on the command
    // line: tests take a smaller one).
    double max_points = run_limits{}.max_ngspice_points;
};

// "-" for an output path: the standard output.
constexpr const char* STANDARD_OUTPUT = "-";

// An interval of simulated time [s].
struct time_window {
    double from = 0.0, to = 0.0;
};

struct run_options {
    host::scenario scenario;
    model_kind model = model_kind::switching;
    engine_kind engine = engine_kind::builtin;
    ngspice_options ngspice;
    std::string block;  // block library
    // The path of each output asked for, by its name in the table of outputs
    // (host/app/outputs.h: "csv", "plot", "summary-json", "html"); an empty
    // or missing path: none.
    std::map<std::string, std::string> outputs;
    std::size_t csv_every = 1;
    std::optional<time_window> plot_window;  // none: the whole run
    std::vector<time_window> html_windows;   // the page's exact windows beside the stages'
    bool quiet = false;  // nothing on stdout but outputs sent there, no progress

    // The path of output `name`, empty if it is not asked for.
    const std::string& output(const std::string& name) const
    {
        static const std::string NONE;
        const auto it = outputs.find(name);
        return it == outputs.end() ? NONE : it->second;
    }
    // The options named on the command line ("--r", ...): one the run would
    // not use is refused (used_options.h).
    std::vector<std::string> given;
};

}  // namespace host
