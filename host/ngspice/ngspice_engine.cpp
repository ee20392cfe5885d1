#include "host/ngspice/ngspice_engine.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "host/ngspice/engine_loop.h"
#include "host/ngspice/load_netlist.h"
#include "host/ngspice/netlist_text.h"
#include "host/ngspice/session.h"

namespace host {

namespace {

std::string show(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

// Why a run that ngspice finished did not give the run asked for; empty if
// it did. The loop's own failure is rethrown as it is.
std::string diagnose(const engine_loop& loop, const session_run& ng, bool ran, const scenario& s)
{
    if (loop.failure()) {
        std::rethrow_exception(loop.failure());
    }
    if (!loop.failure_text().empty()) {
        return loop.failure_text();
    }
    if (ng.aborted()) {
        return "ngspice aborted the simulation";
    }
    if (!ran || ng.has_error_line() || ng.exit_requested()) {
        return "ngspice reports an error";
    }
    if (loop.calls() <= 1) {
        return "ngspice accepted no time point";
    }
    if (loop.last_time() < s.duration * (1.0 - 1e-9)) {
        return "the simulation ended at t = " + show(loop.last_time()) + " s, before the requested " +
               show(s.duration) + " s";
    }
    std::size_t n = 0;
    const double* times = ng.times(n);
    if (n + 1 != loop.calls() || engine_loop::time_digest(times, n) != loop.accepted_digest()) {
        return "the block was called at " + std::to_string(loop.calls() - 1) + " time points, but ngspice accepted " +
               std::to_string(n) + " others";
    }
    return {};
}

void check_arguments(const scenario& s, simuser_fn block, const ngspice_options& options)
{
    validate(s);
    if (!block) {
        throw std::invalid_argument("no block entry to run");
    }
    if (!std::isfinite(options.max_step) || options.max_step < 0.0) {
        throw std::invalid_argument("max step must be a positive number of seconds (or 0 for ngspice's choice), got " +
                                    show(options.max_step));
    }
}

void fill_info(const engine_loop& loop, const session_run& ng, ngspice_run_info* info)
{
    if (!info) {
        return;
    }
    std::size_t n = 0;
    const double* times = ng.times(n);
    info->accepted_points = n;
    info->block_calls = loop.calls();
    info->source_evaluations = loop.source_evaluations();
    info->breakpoints = loop.breakpoints();
    if (info->accepted_times) {
        info->accepted_times->assign(times, times + n);
    }
}

}  // namespace

bool ngspice_available()
{
    return true;
}

std::string ngspice_version()
{
    return running_ngspice_version();
}

void run_ngspice(const scenario& s, simuser_fn block, model_kind model, const ngspice_options& options,
                 step_consumer& consumer, const progress_fn& progress, ngspice_run_info* info)
{
    check_arguments(s, block, options);
    const std::vector<std::string> load =
        options.netlist.empty() ? rl_star_netlist(s) : read_load_netlist(options.netlist);
    const std::string what =
        options.netlist.empty() ? std::string("the generated netlist") : "the netlist '" + options.netlist + "'";

    engine_loop loop(s, block, model, consumer, progress);
    session_run ng(loop, options.echo);
    if (!ng.load(engine_deck(load, s, PRINT_STEP, options.max_step))) {
        const std::string lines_note = options.netlist.empty() ? "" : " (ngspice's line N is line N-1 of the netlist)";
        throw ngspice_error("ngspice cannot load " + what + lines_note + ":" + ng.quoted_errors());
    }
    loop.start();
    const bool ran = ng.run();
    const std::string why = diagnose(loop, ng, ran, s);
    if (!why.empty()) {
        const std::string where = loop.calls() > 1 ? " (last accepted time point " + show(loop.last_time()) +
                                                         " s of " + show(s.duration) + " s)"
                                                   : std::string();
        throw ngspice_error("the ngspice run of " + what + " failed" + where + ": " + why + ng.quoted_errors());
    }
    fill_info(loop, ng, info);
    loop.finish();
    if (progress) {
        progress(1.0);
    }
}

}  // namespace host
