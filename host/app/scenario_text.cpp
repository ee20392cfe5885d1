/*
 * Puts a run's options and facts into words: as a single line, as a list of files with their
 * hashes, and as name and value pairs. The three builders share small helpers for numbers, load,
 * step and power stage, so the same run reads alike in each. They keep no state, and those that
 * give hashes expect the facts to be filled in already.
 */
#include "host/app/scenario_text.h"

#include <sstream>

namespace host {

namespace {

std::string text(double v)
{
    // A fresh stream prints six significant digits without trailing zeros: 0.7 gives 0.7, 1234567
    // gives 1.23457e+06.
    std::ostringstream os;  // as the run's line prints numbers
    os << v;
    return os.str();
}

bool has_netlist(const run_options& o)
{
    // A netlist counts with the ngspice engine alone; with the built-in one the load is worded as
    // R and L even if a netlist is named.
    return o.engine == engine_kind::ngspice && !o.ngspice.netlist.empty();
}

std::string load_text(const run_options& o)
{
    return has_netlist(o) ? "netlist " + o.ngspice.netlist
                          : "R " + text(o.scenario.r) + " Ohm, L " + text(o.scenario.l * 1e3) + " mH";
}

std::string step_text(const run_options& o)
{
    if (o.engine == engine_kind::builtin) {
        return "step " + text(o.scenario.step * 1e6) + " us";
    }
    // max_step is in seconds, and 0 leaves the step to ngspice: 2e-6 gives "max step 2 us".
    return o.ngspice.max_step > 0.0 ? "max step " + text(o.ngspice.max_step * 1e6) + " us" : "steps as ngspice chooses";
}

std::string stage_text(const run_options& o)
{
    return "power stage " + o.ngspice.stage.file + " (" + topology_name(o.ngspice.stage.topology) + ")";
}

}  // namespace

bool has_power_stage(const run_options& o)
{
    return o.engine == engine_kind::ngspice && !o.ngspice.stage.file.empty();
}

std::string scenario_line(const run_options& o)
{
    return std::string(engine_name(o.engine)) + " engine, " + model_name(o.model) + " model, " + load_text(o) +
           (has_power_stage(o) ? ", " + stage_text(o) : std::string()) + ", vdc " + text(o.scenario.vdc) + " V, " +
           step_text(o) + ", " + text(o.scenario.duration) + " s";
}

std::string scenario_files(const run_options& o, const run_facts& facts)
{
    std::string files = has_netlist(o) ? "netlist " + o.ngspice.netlist + " (SHA-256 " + facts.netlist_sha256 + ")"
                                       : std::string();
    // facts.stage is optional and is read below, so the option by itself is not enough. The line
    // break goes in if a netlist line came first.
    if (has_power_stage(o) && facts.stage) {
        files += (files.empty() ? "" : "\n") + std::string("power stage ") + o.ngspice.stage.file + " (SHA-256 " +
                 facts.stage->sha256 + ")";
    }
    return files;
}

std::vector<std::pair<std::string, std::string>> scenario_table(const run_options& o, const run_facts& facts)
{
    std::vector<std::pair<std::string, std::string>> t = {
        {"engine", engine_name(o.engine)},
        {"model", model_name(o.model)},
        {"load", load_text(o)},
        {"vdc", text(o.scenario.vdc) + " V"},
        {"step", step_text(o)},
        {"duration", text(o.scenario.duration) + " s"},
        {"block", o.block + " (SHA-256 " + facts.block_sha256 + ")"},
    };
    if (has_netlist(o)) {
        t.emplace_back("netlist", o.ngspice.netlist + " (SHA-256 " + facts.netlist_sha256 + ")");
    }
    if (has_power_stage(o) && facts.stage) {
        t.emplace_back("power stage", o.ngspice.stage.file + " (" + topology_name(o.ngspice.stage.topology) +
                                          ", SHA-256 " + facts.stage->sha256 + ")");
    }
    t.emplace_back("converter_sim", facts.program_version);
    return t;
}

}  // namespace host
