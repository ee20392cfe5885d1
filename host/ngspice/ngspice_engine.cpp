/*
 * Carries one closed-loop run from its arguments to a diagnosed result. run_ngspice() checks the
 * options, reads the user's files unless the caller passes them in, builds a single deck and hands
 * it to a session_run that works with an engine_loop. Afterwards diagnose() compares what loop and
 * session each recorded, and a failed load or diagnosis throws before the caller's info is filled
 * or the loop finished. deck_part remembers where each file's cards lie in the deck, so that
 * ngspice's line numbers can be led back to the user's own file and line.
 */
#include "host/ngspice/ngspice_engine.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <set>
#include <stdexcept>

#include "host/config/run_bounds.h"
#include "host/converter/carrier.h"
#include "host/ngspice/engine_loop.h"
#include "host/ngspice/netlist_text.h"
#include "host/ngspice/power_stage.h"
#include "host/ngspice/session.h"
#include "host/port/finite_guard.h"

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
    // The order of these checks matters: a failure inside the loop can also show up as an ngspice
    // error or a short run, so the loop's own account goes first and the symptoms follow.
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
    // The count includes the call at 0 s, so 1 means that no time point followed it.
    if (loop.calls() <= 1) {
        return "ngspice accepted no time point";
    }
    // The end may be missed by a rounding error: for 0.1 s, a last point up to 1e-10 s early still
    // counts as complete.
    const bool short_of_end = loop.last_time() < s.duration * (1.0 - 1e-9);
    run_limits limits;
    limits.max_ngspice_points = max_points;
    const std::string bound = ngspice_points_exceeded(loop.calls() - 1, loop.last_time(), s.duration, limits);
    // The bound is blamed only for a run that stopped early; one that reached its end is not
    // refused here for its number of points.
    if (short_of_end && !bound.empty()) {
        return bound;
    }
    if (short_of_end) {
        return "the simulation ended at t = " + show(loop.last_time()) + " s, before the requested " +
               show(s.duration) + " s";
    }
    std::size_t n = 0;
    const double* times = ng.times(n);
    // The loop's calls must match ngspice's time vector in number, apart from the call at 0 s, and
    // in value: the digest catches equally many points at different times.
    if (n + 1 != loop.calls() || engine_loop::time_digest(times, n) != loop.accepted_digest()) {
        return "the block was called at " + std::to_string(loop.calls() - 1) + " time points, but ngspice accepted " +
               std::to_string(n) + " others";
    }
    return {};
}

// A stretch of the deck that comes from one of the user's files.
struct deck_part {
    std::size_t first_line;  // the deck's line of its first card
    const load_netlist* cards;
    const char* kind;        // "netlist", "power stage"
};

// Where the lines that ngspice's messages name ("line 12") come from.
std::string card_origins(const std::string& errors, const std::vector<deck_part>& parts)
{
    // A set, so that a line named in several messages is explained once, in ascending order.
    std::set<std::size_t> named;
    for (std::size_t k = errors.find("line "); k != std::string::npos; k = errors.find("line ", k + 1)) {
        std::size_t d = k + 5;
        // Looks for the number at most 7 characters past "line " and never beyond the end of that
        // message line, so a later, unrelated number is not picked up.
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
        if (digits) {
            named.insert(n);
        }
    }
    std::string out;
    for (std::size_t n : named) {
        for (const deck_part& part : parts) {
            if (n >= part.first_line && n - part.first_line < part.cards->cards.size()) {
                const netlist_card& c = part.cards->cards[n - part.first_line];
                out += "\n  (ngspice's line " + std::to_string(n) + " is " + part.kind + " '" + c.file + "', line " +
                       std::to_string(c.line) + ")";
            }
        }
    }
    return out;
}

void check_arguments(const scenario& s, simuser_fn block, const ngspice_options& options, model_kind model)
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
    check_power_stage_options(options, model);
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
    info->gate_edges = loop.gate_edges();
    info->dropped_pulses = loop.dropped_pulses();
    // Copied, since the vector is the session's and the session ends with run_ngspice().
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
    // The longest step the run is assumed to take, which gives the least number of points:
    // PRINT_STEP, or max_step when that is set and smaller.
    const double longest = options.max_step > 0.0 ? std::min(options.max_step, PRINT_STEP) : PRINT_STEP;
    run_limits limits;
    limits.max_ngspice_points = options.max_points;
    check_ngspice_run(s.duration, options.max_step, longest, limits);
}

std::string ngspice_version()
{
    return running_ngspice_version();
}

void check_power_stage_options(const ngspice_options& options, model_kind model)
{
    const power_stage_options& st = options.stage;
    // Without a stage file the other stage options have no effect and are not checked.
    if (st.file.empty()) {
        return;
    }
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(st.dead_time >= 0.0 && st.dead_time < 0.5 * CARRIER_PERIOD)) {
        throw std::invalid_argument("--dead-time must be at least 0 and less than half a carrier period (" +
                                    show(0.5 * CARRIER_PERIOD) + " s), got " + show(st.dead_time));
    }
    // Only equal levels are refused; gate_on may lie below gate_off.
    if (!std::isfinite(st.gate_on) || !std::isfinite(st.gate_off) || st.gate_on == st.gate_off) {
        throw std::invalid_argument("--gate-on and --gate-off must be finite and differ, got " + show(st.gate_on) +
                                    " and " + show(st.gate_off) + " V");
    }
    if (model != model_kind::switching) {
        throw std::invalid_argument("--power-stage switches its bridge: it runs the switching model, not --model " +
                                    std::string(model_name(model)));
    }
}

namespace {

// The reltol of a run with a power stage, and the deck's own card for it.
std::string stage_reltol(const load_netlist& stage, const load_netlist* load, ngspice_run_info& facts)
{
    facts.accuracy_options = option_cards(stage);
    const std::vector<std::string> load_options = load ? option_cards(*load) : std::vector<std::string>();
    facts.accuracy_options.insert(facts.accuracy_options.end(), load_options.begin(), load_options.end());
    // The stage's own setting wins over the load's. The returned text is empty whenever a file
    // sets reltol, so the deck gets the engine's value only when neither does.
    facts.reltol = reltol_of(option_cards(stage));
    facts.reltol_from = "power stage";
    if (facts.reltol.empty()) {
        facts.reltol = reltol_of(load_options);
        facts.reltol_from = "netlist";
    }
    if (facts.reltol.empty()) {
        facts.reltol = POWER_STAGE_RELTOL;
        facts.reltol_from = "engine default";
        return POWER_STAGE_RELTOL;
    }
    return {};
}

// Rethrows the loop's non-finite stop with what ngspice reported before it
// (`said`: its reason for giving up, or why it is not quoted) appended.
[[noreturn]] void rethrow_with_errors(const session_run& ng, const std::string& said)
{
    try {
        // Rethrows the exception being handled, so this function may only be called from within a
        // catch block; elsewhere the bare throw would end the process. Exceptions other than
        // non_finite_error pass through unchanged.
        throw;
    } catch (const non_finite_error& e) {
        if (ng.has_error_line()) {
            throw non_finite_error(std::string(e.what()) + "; ngspice reported before it:" + said);
        }
        throw;
    }
}

}  // namespace

void run_ngspice(const scenario& s, simuser_fn block, model_kind model, const ngspice_options& options,
                 step_consumer& consumer, const progress_fn& progress, ngspice_run_info* info,
                 const load_netlist* load, const load_netlist* stage)
{
    // Comes before any file is read, so a bad option is reported ahead of a bad netlist.
    check_arguments(s, block, options, model);
    // Declared at function level, like read_stage below, because load, stage and the deck parts
    // point into them until the run ends.
    load_netlist read;
    if (!options.netlist.empty() && !load) {
        read = read_netlist(options.netlist);
        load = &read;
    }
    const bool staged = !options.stage.file.empty();
    load_netlist read_stage;
    if (staged && !stage) {
        read_stage = read_power_stage(options.stage.file, options.stage.topology);
        stage = &read_stage;
    }
    if (staged && load) {
        check_load_beside_stage(*load, options.netlist);
    }
    const std::vector<std::string> cards = load ? load->lines() : rl_star_netlist(s);
    const std::string what =
        options.netlist.empty() ? std::string("the generated netlist") : "the netlist '" + shown(options.netlist) + "'";

    ngspice_run_info facts;
    std::vector<deck_part> parts;
    std::vector<std::string> deck;
    if (staged) {
        const std::string reltol = stage_reltol(*stage, load, facts);
        deck = power_stage_deck(stage->lines(), cards, s, options.stage.topology, reltol, PRINT_STEP, options.max_step);
        parts.push_back({3, stage, "power stage"});
        if (load) {
            parts.push_back({3 + stage->cards.size(), load, "netlist"});
        }
    } else {
        deck = engine_deck(cards, s, PRINT_STEP, options.max_step);
        if (load) {
            parts.push_back({2, load, "netlist"});
        }
    }
    const std::string circuit = staged ? "the power stage '" + shown(options.stage.file) + "' with " + what : what;

    engine_loop loop(s, block, model, consumer, progress, staged ? &options.stage : nullptr);
    // Declared after the loop it refers to, and therefore destroyed before it.
    session_run ng(loop, options.echo);
    // ngspice's messages quote cards: none of a file that not everyone may read.
    const bool stage_withheld = stage && !stage->withheld.empty();
    // One withheld file in either the stage or the load silences all of ngspice's messages, as
    // they may quote cards of both; the stage's file is the one named when both have one.
    const std::string withheld = stage_withheld ? stage->withheld : load ? load->withheld : std::string();
    const auto ngspice_says = [&] {
        return !withheld.empty() ? "\n  (ngspice's messages are not quoted: the " +
                                       std::string(stage_withheld ? "power stage" : "netlist") + " includes '" +
                                       shown(withheld) + "', which not everyone may read; --ngspice-log shows them)"
                                 : ng.quoted_errors();
    };
    if (!ng.load(deck)) {
        const std::string errors = ngspice_says();
        // With a withheld file, errors holds only the notice and no ngspice line numbers, so there
        // is nothing to trace back.
        throw ngspice_error("ngspice cannot load " + circuit + ":" + errors +
                            (withheld.empty() ? card_origins(errors, parts) : std::string()));
    }
    loop.start();
    const bool ran = ng.run(static_cast<std::size_t>(options.max_points));
    std::string why;
    try {
        why = diagnose(loop, ng, ran, s, options.max_points);
    } catch (...) {
        // Called inside the handler because it rethrows the current exception; ngspice_says() is
        // evaluated only now, after the run, and so includes the errors reported during it.
        rethrow_with_errors(ng, ngspice_says());
    }
    if (!why.empty()) {
        const std::string where = loop.calls() > 1 ? " (last accepted time point " + show(loop.last_time()) +
                                                         " s of " + show(s.duration) + " s)"
                                                   : std::string();
        throw ngspice_error("the ngspice run of " + circuit + " failed" + where + ": " + why + ngspice_says());
    }
    // Reached only by a run that passed diagnosis. Without a power stage these three fields are
    // set to empty, which clears values left from an earlier run.
    if (info) {
        info->reltol = facts.reltol;
        info->reltol_from = facts.reltol_from;
        info->accuracy_options = facts.accuracy_options;
    }
    fill_info(loop, ng, info);
    // Only a run that passed diagnosis gets here, so neither finish() nor the final progress of
    // 1.0 follows a failed one.
    loop.finish();
    if (progress) {
        progress(1.0);
    }
}

}  // namespace host
