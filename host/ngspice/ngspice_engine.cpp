#include "host/ngspice/ngspice_engine.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <set>
#include <stdexcept>

#include "host/ngspice/engine_loop.h"
#include "host/ngspice/netlist_text.h"
#include "host/ngspice/session.h"
#include "host/config/run_bounds.h"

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
std::string diagnose(const engine_loop& loop, const session_run& ng, bool ran, const scenario& s, double max_points)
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
    const bool short_of_end = loop.last_time() < s.duration * (1.0 - 1e-9);
    run_limits limits;
    limits.max_ngspice_points = max_points;
    const std::string bound = ngspice_points_exceeded(loop.calls() - 1, loop.last_time(), s.duration, limits);
    if (short_of_end && !bound.empty()) {
        return bound;
    }
    if (short_of_end) {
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

// Where the lines that ngspice's messages name ("line 12") come from: the
// deck's line N is the load's card N - 1 (engine_deck).
std::string card_origins(const std::string& errors, const load_netlist& load)
{
    std::set<std::size_t> named;
    for (std::size_t k = errors.find("line "); k != std::string::npos; k = errors.find("line ", k + 1)) {
        std::size_t d = k + 5;
        while (d < errors.size() && !std::isdigit(static_cast<unsigned char>(errors[d])) && errors[d] != '\n' &&
               d < k + 12) {
            ++d;  // "line no. 12"
        }
        std::size_t n = 0;
        bool digits = false;
        for (; d < errors.size() && std::isdigit(static_cast<unsigned char>(errors[d])); ++d) {
            n = n * 10 + static_cast<std::size_t>(errors[d] - '0');
            digits = true;
        }
        if (digits && n >= 2 && n - 2 < load.cards.size()) {
            named.insert(n);
        }
    }
    std::string out;
    for (std::size_t n : named) {
        const netlist_card& c = load.cards[n - 2];
        out += "\n  (ngspice's line " + std::to_string(n) + " is netlist '" + c.file + "', line " +
               std::to_string(c.line) + ")";
    }
    return out;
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
    check_ngspice_bounds(s, options);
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

void check_ngspice_bounds(const scenario& s, const ngspice_options& options)
{
    const double longest = options.max_step > 0.0 ? std::min(options.max_step, PRINT_STEP) : PRINT_STEP;
    run_limits limits;
    limits.max_ngspice_points = options.max_points;
    check_ngspice_run(s.duration, options.max_step, longest, limits);
}

std::string ngspice_version()
{
    return running_ngspice_version();
}

void run_ngspice(const scenario& s, simuser_fn block, model_kind model, const ngspice_options& options,
                 step_consumer& consumer, const progress_fn& progress, ngspice_run_info* info,
                 const load_netlist* load)
{
    check_arguments(s, block, options);
    load_netlist read;
    if (!options.netlist.empty() && !load) {
        read = read_netlist(options.netlist);
        load = &read;
    }
    const std::vector<std::string> cards = load ? load->lines() : rl_star_netlist(s);
    const std::string what =
        options.netlist.empty() ? std::string("the generated netlist") : "the netlist '" + shown(options.netlist) + "'";

    engine_loop loop(s, block, model, consumer, progress);
    session_run ng(loop, options.echo);
    // ngspice's messages quote cards: none of a file that not everyone may read.
    const bool withheld = load && !load->withheld.empty();
    const auto ngspice_says = [&] {
        return withheld ? "\n  (ngspice's messages are not quoted: the netlist includes '" + shown(load->withheld) +
                              "', which not everyone may read; --ngspice-log shows them)"
                        : ng.quoted_errors();
    };
    if (!ng.load(engine_deck(cards, s, PRINT_STEP, options.max_step))) {
        const std::string errors = ngspice_says();
        throw ngspice_error("ngspice cannot load " + what + ":" + errors +
                            (load && !withheld ? card_origins(errors, *load) : ""));
    }
    loop.start();
    const bool ran = ng.run(static_cast<std::size_t>(options.max_points));
    const std::string why = diagnose(loop, ng, ran, s, options.max_points);
    if (!why.empty()) {
        const std::string where = loop.calls() > 1 ? " (last accepted time point " + show(loop.last_time()) +
                                                         " s of " + show(s.duration) + " s)"
                                                   : std::string();
        throw ngspice_error("the ngspice run of " + what + " failed" + where + ": " + why + ngspice_says());
    }
    fill_info(loop, ng, info);
    loop.finish();
    if (progress) {
        progress(1.0);
    }
}

}  // namespace host
