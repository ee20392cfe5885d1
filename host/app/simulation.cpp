/*
 * Carries one run from its options to its published files. Preparation refuses bad options, reads
 * the netlists and reserves the output files; execution tries and loads the block, drives the
 * chosen engine and hands each call to a chain of consumers, then writes the outputs; publication
 * prints the report and puts the files in place. The three steps share the state in
 * prepared_run::parts and must run in that order. Facts gather in one run_facts during execution
 * and are complete before the first output is written from them.
 */
#include "host/app/simulation.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <unistd.h>

#include "host/analysis/dc_link_summary.h"
#include "host/analysis/online_summary.h"
#include "host/builtin/builtin_engine.h"
#include "host/converter/carrier.h"
#include "host/port/block_call_guard.h"
#include "host/port/finite_guard.h"
#include "host/ngspice/ngspice_engine.h"
#include "host/ngspice/power_stage.h"
#include "host/output/power_stage_text.h"
#include "host/output/progress_meter.h"
#include "host/output/safe_output.h"
#include "host/system/sha256.h"
#include "host/output/summary_json.h"
#include "host/output/summary_table.h"
#include "host/app/outputs.h"
#include "host/port/block_port.h"
#include "host/config/exit_status.h"
#include "host/config/run_bounds.h"
#include "host/config/used_options.h"
#include "host/trace/fan_out.h"
#include "loader/block_loader.h"
#include "loader/block_probe.h"

namespace host {

namespace {

bool to_stdout(const std::string& path)
{
    return path == STANDARD_OUTPUT;
}

// What no file system check can tell: the rules of '-'. Two outputs on one
// file, however named, are refused when they are reserved (safe_output.h).
void check_outputs(const run_options& o)
{
    // The first output found on '-', kept so that the message about a second one can name both.
    const output_kind* on_stdout = nullptr;
    for (const output_kind& kind : OUTPUTS) {
        if (!to_stdout(o.output(kind.name))) {
            continue;
        }
        if (!kind.standard_output) {
            throw std::invalid_argument(std::string("--") + kind.name +
                                        " cannot write to the standard output ('-'): name a file");
        }
        if (on_stdout) {
            throw std::invalid_argument(std::string("--") + on_stdout->name + " and --" + kind.name +
                                        " cannot both write to the standard output ('-')");
        }
        on_stdout = &kind;
    }
}

// A window of simulated time that an option names: inside the run.
void check_window(const char* option, const time_window& w, double duration)
{
    // Written as a negated "all hold", so a NaN in any of the numbers is refused too. Only T0 must
    // lie before the end: with a duration of 0.7 s, 0.6:0.8 passes and 0.7:0.8 does not.
    if (!(w.from >= 0.0 && w.to > w.from && w.from < duration)) {
        std::ostringstream os;
        os << option << " " << w.from << ":" << w.to << ": a window is T0:T1 with 0 <= T0 < T1 and T0 before the "
           << "run's end (" << duration << " s)";
        throw std::invalid_argument(os.str());
    }
}

void check_windows(const run_options& o)
{
    if (o.plot_window) {
        check_window("--plot-window", *o.plot_window, o.scenario.duration);
    }
    for (const time_window& w : o.html_windows) {
        check_window("--html-window", w, o.scenario.duration);
    }
}

// Everything that can be refused before any output is reserved.
void check_options(const run_options& o)
{
    // The scenario's own values come first, because the checks below compute with its duration and
    // step.
    validate(o.scenario);
    if (o.engine == engine_kind::ngspice && !ngspice_available()) {
        throw ngspice_error("--engine ngspice: the ngspice engine is unavailable, this converter_sim was built "
                            "without ngspice (install libngspice0-dev and pkg-config: bash "
                            "scripts/install-deps.sh ngspice, then build again)");
    }
    check_used_options(o);
    // Each engine has its own bounds: the built-in one is checked against its fixed step and the
    // carrier period, ngspice against its own options and the power stage's.
    if (o.engine == engine_kind::builtin) {
        check_builtin_run(o.scenario.duration, o.scenario.step, CARRIER_PERIOD);
        host_step_count(o.scenario);
    } else {
        check_ngspice_bounds(o.scenario, o.ngspice);
        check_power_stage_options(o.ngspice, o.model);
    }
    check_outputs(o);
    check_windows(o);
}

// The outputs of OUTPUTS that the options ask for, made, then reserved
// before the run and published together after it; none may replace one of
// the program's inputs.
struct reserved_outputs {
    // One requested output. kind points into OUTPUTS, which lives as long as the program; file
    // stays null until the reservation loop fills it.
    struct entry {
        const output_kind* kind;
        std::unique_ptr<run_output> output;
        std::unique_ptr<safe_output> file;
    };
    // Declared before entries, so it is destroyed after the files that were reserved through it.
    output_set set;
    std::vector<entry> entries;

    reserved_outputs(const run_options& o, const load_netlist* netlist, const load_netlist* stage)
    {
        // Every output is made before any file is reserved, so an option that make() refuses
        // leaves nothing behind. An empty path means that the output was not asked for.
        for (const output_kind& kind : OUTPUTS) {
            if (!o.output(kind.name).empty()) {
                entries.push_back({&kind, kind.make(o), nullptr});
            }
        }
        // The inputs are all protected before the first reserve() below; an output reserved
        // earlier would not be held against them.
        set.protect("the block library", o.block);
        if (netlist) {
            for (const netlist_file& f : netlist->files) {
                // The first entry of files is the netlist itself and the rest are what it
                // includes, hence the comparison of addresses. Device and inode identify a file
                // whatever name leads to it.
                set.protect(&f == &netlist->files.front() ? "the netlist" : "an included netlist file", f.path,
                            {f.device, f.inode});
            }
        }
        if (stage) {
            for (const netlist_file& f : stage->files) {
                set.protect(&f == &stage->files.front() ? "the power stage" : "a file the power stage includes",
                            f.path, {f.device, f.inode});
            }
        }
        set.protect_program();
        for (entry& e : entries) {
            e.file = set.reserve(std::string("--") + e.kind->name, o.output(e.kind->name));
        }
    }
    // The pointers are borrowed: the entries keep ownership, so use them only while this object
    // lives.
    std::vector<safe_output*> all() const
    {
        std::vector<safe_output*> out;
        for (const entry& e : entries) {
            out.push_back(e.file.get());
        }
        return out;
    }
    // Every byte in its file, nothing published.
    void finish()
    {
        for (safe_output* f : all()) {
            f->finish();
        }
    }
    // Every target is checked again before the first is published.
    void publish() { safe_output::publish_set(all()); }
};

// Counts the calls of a run and where it ended.
struct call_counter : step_consumer {
    std::size_t calls = 0;
    double end = 0.0;
    void step(const step_record&) override { ++calls; }
    void finish(const run_end& e) override { end = e.time; }
};

// The head of the report. accepted_points is used for the ngspice engine alone, and the text ends
// with an empty line that sets it apart from the table that follows.
std::string run_line(const run_options& o, std::size_t accepted_points)
{
    const scenario& s = o.scenario;
    std::ostringstream os;
    if (o.engine == engine_kind::ngspice) {
        os << "converter_sim: ngspice engine, " << model_name(o.model) << " model, vdc " << s.vdc << " V, ";
        if (o.ngspice.netlist.empty()) {
            os << "R " << s.r << " Ohm, L " << s.l * 1e3 << " mH";
        } else {
            os << "load " << o.ngspice.netlist;
        }
        if (!o.ngspice.stage.file.empty()) {
            os << ", power stage " << o.ngspice.stage.file;
        }
        os << ", " << s.duration << " s\n"
           << "ngspice accepted " << accepted_points << " time points\n";
    } else {
        os << "converter_sim: " << model_name(o.model) << " model, vdc " << s.vdc << " V, R " << s.r << " Ohm, L "
           << s.l * 1e3 << " mH, step " << s.step * 1e6 << " us, " << s.duration << " s\n";
    }
    os << "block: " << o.block << "\n\n";
    return os.str();
}

void run_engine(const run_options& o, const load_netlist* netlist, const load_netlist* stage, simuser_fn block,
                step_consumer& consumer, run_facts& facts, bool show_progress)
{
    // Shown only if the caller allows it and --quiet is not set. The callback holds the meter by
    // reference, so both must stay in scope until the engine returns.
    progress_meter meter(!o.quiet && show_progress);
    const progress_fn progress = [&meter](double f) { meter(f); };
    if (o.engine == engine_kind::ngspice) {
        // Filled during the run and copied into facts once run_ngspice() has returned; if it
        // throws, facts keeps none of it.
        ngspice_run_info info;
        run_ngspice(o.scenario, block, o.model, o.ngspice, consumer, progress, &info, netlist, stage);
        facts.ngspice_version = ngspice_version();
        facts.ngspice_accepted_points = info.accepted_points;
        facts.ngspice_breakpoints = info.breakpoints;
        facts.ngspice_source_evaluations = info.source_evaluations;
        // execute() creates facts.stage before the engine starts if the run has a power stage, so
        // the test stands for "this run has one".
        if (facts.stage) {
            facts.stage->gate_edges = info.gate_edges;
            facts.stage->dropped_pulses = info.dropped_pulses;
            facts.stage->reltol = info.reltol;
            facts.stage->reltol_from = info.reltol_from;
            facts.stage->accuracy_options = info.accuracy_options;
        }
    } else {
        run_builtin(o.scenario, block, o.model, consumer, progress);
    }
}

// The block is tried in a child process first, with the run's first call.
void probe(const run_options& o)
{
    loader::probe_options p;
    p.sim_time = 0.0;
    // The built-in engine's step is known beforehand. ngspice picks its steps as it goes, so the
    // trial call gets 0.
    p.time_step = o.engine == engine_kind::builtin ? o.scenario.step : 0.0;
    p.inputs[DQ_IN_VDC] = o.scenario.vdc;
    loader::probe_block(o.block, p);
}

// Writes the text; a report that does not reach its reader is a failed run.
void report_text(std::ostream& os, const std::string& text)
{
    // Cleared so that a value found after the write belongs to this write and not to an earlier
    // call. The flush makes a failure show here instead of at exit, and errno may still be 0, in
    // which case the message gives no cause.
    errno = 0;
    os << text << std::flush;
    if (!os) {
        throw output_error(errno == EPIPE
                               ? std::string("cannot write the report to its stream: its reader has gone (broken pipe)")
                               : std::string("cannot write the report to its stream") +
                                     (errno ? std::string(": ") + std::strerror(errno) : std::string()));
    }
}

// The user's power stage as the host reads it, when the run has one.
std::optional<load_netlist> stage_of(const run_options& o)
{
    if (o.engine == engine_kind::ngspice && !o.ngspice.stage.file.empty()) {
        return read_power_stage(o.ngspice.stage.file, o.ngspice.stage.topology);
    }
    return std::nullopt;
}

// The user's netlist as the host reads it, when the run has one.
std::optional<load_netlist> netlist_of(const run_options& o)
{
    if (o.engine == engine_kind::ngspice && !o.ngspice.netlist.empty()) {
        return read_netlist(o.ngspice.netlist);
    }
    return std::nullopt;
}

// "csv:  PATH" and the like, for the outputs written to files.
std::string written_lines(const run_options& o)
{
    std::string written;
    for (const output_kind& kind : OUTPUTS) {
        const std::string& path = o.output(kind.name);
        if (!path.empty() && !to_stdout(path)) {
            std::string label = std::string(kind.label) + ":";
            // Pads to at least six characters and always leaves one space: "csv:" (4) grows to 6,
            // "json:" (5) to 6, and a label of 8 with its colon to 9.
            label.resize(std::max<std::size_t>(label.size() + 1, 6), ' ');
            written += label + path + "\n";
        }
    }
    return written;
}

// Whether an output goes to the standard output (the report then goes to stderr).
bool any_to_stdout(const run_options& o)
{
    for (const output_kind& kind : OUTPUTS) {
        if (to_stdout(o.output(kind.name))) {
            return true;
        }
    }
    return false;
}

// The run, every call under the crash guard and the finite guard first.
void run_guarded(const run_options& o, const load_netlist* netlist, const load_netlist* stage,
                 const loader::block_library& lib,
                 step_consumer& consumers, run_facts& facts, bool progress, int crash_fd,
                 const std::function<void(run_phase)>& phase)
{
    // Must exist before the phase is announced below: the supervisor's callback locks the guard
    // when it hears PHASE_ENGINE. It stays in place until this function is left, by return or by
    // exception.
    block_call_guard crash_guard(o.block, EXIT_RUN_FAILED, crash_fd);
    phase(PHASE_ENGINE);
    try {
        run_engine(o, netlist, stage, lib.simuser(), consumers, facts, progress);
    } catch (const block_fault& e) {
        // The guard's text does not say which block it was, so the path is put in front; the type
        // stays block_fault for the callers that tell errors apart.
        throw block_fault("the block '" + o.block + "' " + e.what());
    }
}

}  // namespace

// What the three steps share. The options are a copy, so the caller's may go away. outputs is
// optional because it can be built only after the netlists have been read.
struct prepared_run::parts {
    run_options o;
    std::optional<load_netlist> netlist;
    std::optional<load_netlist> stage;
    std::optional<reserved_outputs> outputs;
    bool progress = false;  // standard error is a terminal
};

prepared_run::prepared_run(const run_options& o) : p_(new parts)
{
    p_->o = o;
    check_options(o);
    p_->netlist = netlist_of(o);
    p_->stage = stage_of(o);
    // Comes after both files are read, since their paths and those of their includes have to be
    // protected. If this throws, p_ is already a complete member and frees what was set up so far.
    p_->outputs.emplace(o, netlist(), p_->stage ? &*p_->stage : nullptr);
    p_->progress = ::isatty(STDERR_FILENO) != 0;
}

// Defined here, where parts is a complete type, as unique_ptr needs that to delete it.
prepared_run::~prepared_run() = default;

const run_options& prepared_run::options() const
{
    return p_->o;
}

// Null if the run has no netlist. The pointer leads into p_ and is valid as long as this object.
const load_netlist* prepared_run::netlist() const
{
    return p_->netlist ? &*p_->netlist : nullptr;
}

std::string prepared_run::execute(const std::string& program_version, const std::function<void(run_phase)>& phase,
                                  int crash_fd)
{
    const run_options& o = p_->o;
    const load_netlist* load = netlist();
    const load_netlist* stage = p_->stage ? &*p_->stage : nullptr;
    reserved_outputs& outputs = *p_->outputs;
    // The trial comes before the load, so a block that crashes on its first call takes down the
    // child and not this process.
    phase(PHASE_PROBING);
    probe(o);
    phase(PHASE_LOADING);
    // Kept until execute() returns, because the engine calls the function that lib.simuser()
    // gives.
    const loader::block_library lib = loader::block_library::open(o.block);
    run_facts facts;
    facts.program_version = program_version;
    facts.block_sha256 = sha256_of_file(o.block);
    if (load) {
        facts.netlist_sha256 = load->sha256;
    }
    if (stage) {
        // Creates the optional; from here on facts.stage tells the later steps that the run has a
        // power stage.
        facts.stage.emplace().sha256 = stage->sha256;
    }

    finite_guard finite;
    online_summary summary;
    dc_link_summary dc_link;
    call_counter counter;
    fan_out consumers;
    // Added first, so that a value that is not finite is met here before the summaries or a file
    // take it in.
    consumers.add(finite);
    consumers.add(summary);
    consumers.add(counter);
    if (stage) {
        consumers.add(dc_link);
    }
    for (reserved_outputs::entry& e : outputs.entries) {
        // The consumers are held by reference and belong to this function or to outputs, which
        // both outlast the engine. An output that returns null is made from the result alone and
        // is not fed.
        if (step_consumer* c = e.output->start(*e.file)) {
            consumers.add(*c);
        }
    }
    run_guarded(o, load, stage, lib, consumers, facts, p_->progress, crash_fd, phase);
    phase(PHASE_OUTPUTS);
    // Read after the engine has returned, since the counter learns the end time from finish().
    facts.block_calls = counter.calls;
    facts.end_time = counter.end;
    // A loop of its own before the writing, so each writer sees the facts of all outputs and not
    // just of those ahead of it in the table.
    for (const reserved_outputs::entry& e : outputs.entries) {
        e.output->add_facts(facts);
    }
    if (facts.stage) {
        facts.stage->dc_link = dc_link.stages();
    }

    const host::summary& result = summary.result();
    for (reserved_outputs::entry& e : outputs.entries) {
        e.output->write(run_result{o, facts, result}, *e.file);
    }
    // Completes the files before PHASE_DONE is announced; the supervisor takes a run for
    // successful only if it reached that phase.
    outputs.finish();
    phase(PHASE_DONE);
    if (o.quiet) {
        return std::string();
    }
    return run_line(o, facts.ngspice_accepted_points) + format_summary(summary.result()) +
           (facts.stage ? format_power_stage(o, *facts.stage) : std::string());
}

// The report goes out before the outputs are published (a reader that has
// gone fails the run with nothing published), once every target is known
// to be still fit; the names of the files written follow the publication.
void prepared_run::publish(const std::string& report)
{
    const run_options& o = p_->o;
    // An output on '-' has standard output to itself, so the report moves to standard error and
    // cannot mix with its bytes.
    std::ostream& out = any_to_stdout(o) ? std::cerr : std::cout;
    for (safe_output* f : p_->outputs->all()) {
        f->check_target();
    }
    if (!o.quiet) {
        report_text(out, report);
    }
    p_->outputs->publish();
    if (!o.quiet) {
        report_text(out, written_lines(o));
    }
}

void run_simulation(const run_options& o, const std::string& program_version)
{
    // The run in this very process: nobody listens to the phases, and a crash of the block is
    // reported on standard error.
    prepared_run run(o);
    run.publish(run.execute(program_version, [](run_phase) {}, STDERR_FILENO));
}

}  // namespace host
