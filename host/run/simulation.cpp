/*
 * Carries out one run from options to published results. Options are checked and outputs reserved
 * before the block is loaded, so a refusal costs no simulation time. The engine then sends every
 * step through a fan-out to the summary, the call counter and, if asked for, the CSV writer and
 * the plot envelope. Their results feed the printed report, the plot and the JSON document, and
 * the output files are committed together only after all of these are written.
 */
#include "host/run/simulation.h"

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "host/analysis/online_summary.h"
#include "host/builtin/builtin_engine.h"
#include "host/ngspice/ngspice_engine.h"
#include "host/output/csv_writer.h"
#include "host/output/output_file.h"
#include "host/output/plot_envelope.h"
#include "host/output/plot_writer.h"
#include "host/output/progress_meter.h"
#include "host/output/sha256.h"
#include "host/output/summary_json.h"
#include "host/output/summary_table.h"
#include "host/run/run_bounds.h"
#include "host/trace/fan_out.h"
#include "loader/block_loader.h"

namespace host {

namespace fs = std::filesystem;

namespace {

bool to_stdout(const std::string& path)
{
    return path == STANDARD_OUTPUT;
}

// An output not asked for has an empty path and matches nothing. weakly_canonical also accepts a
// path whose file does not exist yet, which is usual for an output.
bool same_file(const std::string& a, const std::string& b)
{
    return !a.empty() && !b.empty() && !to_stdout(a) && fs::weakly_canonical(a) == fs::weakly_canonical(b);
}

void check_outputs(const run_options& o)
{
    // Needs its own test, since same_file() does not match two outputs that both go to the
    // standard output.
    if (to_stdout(o.csv) && to_stdout(o.summary_json)) {
        throw std::invalid_argument("--csv and --summary-json cannot both write to the standard output ('-')");
    }
    if (to_stdout(o.plot)) {
        throw std::invalid_argument("--plot cannot write its PNG to the standard output: name a file");
    }
    const struct {
        const char* a;
        const std::string& pa;
        const char* b;
        const std::string& pb;
    } pairs[] = {{"--csv", o.csv, "--plot", o.plot},
                 {"--csv", o.csv, "--summary-json", o.summary_json},
                 {"--plot", o.plot, "--summary-json", o.summary_json}};
    for (const auto& p : pairs) {
        if (same_file(p.pa, p.pb)) {
            throw output_error(std::string(p.a) + " and " + p.b + " name the same file '" + p.pb + "'");
        }
    }
}

// Everything that can be refused before any output is reserved.
void check_options(const run_options& o)
{
    validate(o.scenario);
    if (o.engine == engine_kind::ngspice && !ngspice_available()) {
        throw ngspice_error("--engine ngspice: the ngspice engine is unavailable, this converter_sim was built "
                            "without ngspice (install libngspice0-dev and pkg-config: bash "
                            "scripts/install-deps.sh ngspice, then build again)");
    }
    if (o.engine == engine_kind::builtin) {
        // A max_step of 0.0 counts as not given.
        if (!o.ngspice.netlist.empty() || o.ngspice.max_step != 0.0 || o.ngspice.echo) {
            throw std::invalid_argument("--netlist, --max-step and --ngspice-log need --engine ngspice");
        }
        // Called only for its exception: the count is dropped here, but a run with too many steps
        // is refused before any output is reserved.
        host_step_count(o.scenario);
    }
    check_outputs(o);
}

// The outputs, reserved before the run and published together after it.
struct reserved_outputs {
    stdout_sink standard_output;
    std::unique_ptr<output_file> csv_file, plot_file, json_file;
    // Neither pointer owns its sink: each is null for an output not asked for, or points to
    // standard_output or to the file held above. Because it may point into this same object, the
    // struct must stay where it was built.
    byte_sink* csv = nullptr;
    byte_sink* json = nullptr;
    std::string gnuplot;

    explicit reserved_outputs(const run_options& o)
    {
        // Looked up before any file is opened, so a missing gnuplot leaves no output reserved.
        if (!o.plot.empty()) {
            gnuplot = find_gnuplot();
            if (gnuplot.empty()) {
                throw output_error("--plot needs gnuplot, which is not on PATH: install Debian's gnuplot-nox "
                                   "(bash scripts/install-deps.sh host)");
            }
        }
        csv = reserve(o.csv, csv_file);
        if (!o.plot.empty()) {
            plot_file = std::make_unique<output_file>(o.plot);
        }
        json = reserve(o.summary_json, json_file);
    }
    // Returns the sink to write to and fills file only for a real path; for the standard output
    // file stays null, and publish() passes over it.
    byte_sink* reserve(const std::string& path, std::unique_ptr<output_file>& file)
    {
        if (path.empty()) {
            return nullptr;
        }
        if (to_stdout(path)) {
            return &standard_output;
        }
        file = std::make_unique<output_file>(path);
        return file.get();
    }
    void publish()
    {
        for (output_file* f : {csv_file.get(), plot_file.get(), json_file.get()}) {
            if (f) {
                f->commit();
            }
        }
    }
};

// Counts the calls of a run and where it ended.
struct call_counter : step_consumer {
    std::size_t calls = 0;
    double end = 0.0;
    void step(const step_record&) override { ++calls; }
    void finish(const run_end& e) override { end = e.time; }
};

// The ngspice line leaves out the host step and, with a netlist, names that file in place of R and
// L. Values are scaled for reading: an L of 0.002 H prints as 2 mH, a step of 1e-6 s as 1 us.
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
        os << ", " << s.duration << " s\n"
           << "ngspice accepted " << accepted_points << " time points\n";
    } else {
        os << "converter_sim: " << model_name(o.model) << " model, vdc " << s.vdc << " V, R " << s.r << " Ohm, L "
           << s.l * 1e3 << " mH, step " << s.step * 1e6 << " us, " << s.duration << " s\n";
    }
    os << "block: " << o.block << "\n\n";
    return os.str();
}

std::string plot_title(const run_options& o)
{
    std::ostringstream title;  // vdc as given: a cast to int is undefined beyond its range
    title << "dq current block, " << (o.engine == engine_kind::ngspice ? "ngspice, " : "") << model_name(o.model)
          << " model, vdc " << o.scenario.vdc << " V";
    return title.str();
}

// Only an ngspice run fills the ngspice facts; after a built-in run the version stays empty and
// the counts 0.
void run_engine(const run_options& o, simuser_fn block, step_consumer& consumer, run_facts& facts)
{
    progress_meter meter(!o.quiet);
    const progress_fn progress = [&meter](double f) { meter(f); };
    if (o.engine == engine_kind::ngspice) {
        ngspice_run_info info;
        run_ngspice(o.scenario, block, o.model, o.ngspice, consumer, progress, &info);
        facts.ngspice_version = ngspice_version();
        facts.ngspice_accepted_points = info.accepted_points;
        facts.ngspice_breakpoints = info.breakpoints;
        facts.ngspice_source_evaluations = info.source_evaluations;
    } else {
        run_builtin(o.scenario, block, o.model, consumer, progress);
    }
}

}  // namespace

void run_simulation(const run_options& o, const std::string& program_version)
{
    check_options(o);
    reserved_outputs outputs(o);
    // Must stay open through run_engine(), which calls the function that lives in this library.
    const loader::block_library lib = loader::block_library::open(o.block);
    run_facts facts;
    facts.program_version = program_version;
    facts.block_sha256 = sha256_of_file(o.block);
    if (!o.ngspice.netlist.empty()) {
        facts.netlist_sha256 = sha256_of_file(o.ngspice.netlist);
    }

    online_summary summary;
    call_counter counter;
    fan_out consumers;
    consumers.add(summary);
    consumers.add(counter);
    // The optional keeps the writer in this scope, so its row count can still be read after the
    // run, and leaves it empty when no CSV was asked for.
    std::optional<csv_writer> csv;
    if (outputs.csv) {
        consumers.add(csv.emplace(*outputs.csv, o.csv_every));
    }
    std::optional<plot_envelope> envelope;
    if (outputs.plot_file) {
        consumers.add(envelope.emplace(o.scenario.duration, PLOT_WIDTH));
    }
    run_engine(o, lib.simuser(), consumers, facts);
    // Valid only now: the counter learns the end time from finish(), at the end of the run.
    facts.block_calls = counter.calls;
    facts.end_time = counter.end;
    facts.csv_rows = csv ? csv->rows() : 0;

    // When data goes to the standard output, the report moves to standard error so that a reader
    // of the CSV or JSON gets nothing else mixed in.
    const bool report_to_stderr = to_stdout(o.csv) || to_stdout(o.summary_json);
    std::ostream& report = report_to_stderr ? std::cerr : std::cout;
    if (!o.quiet) {
        report << run_line(o, facts.ngspice_accepted_points) << format_summary(summary.result()) << std::flush;
    }
    if (envelope) {
        write_plot(*envelope, plot_title(o), *outputs.plot_file, outputs.gnuplot);
    }
    if (outputs.json) {
        write_summary_json(o, facts, summary.result(), *outputs.json);
    }
    // Comes after the plot and the JSON are written: an exception from the engine or a writer
    // skips it, and no file is committed.
    outputs.publish();
    if (!o.quiet) {
        // Listed after publish(), so a path is printed only once its file has been committed.
        for (const auto& [label, path] : {std::pair{"csv:  ", o.csv}, std::pair{"plot: ", o.plot},
                                          std::pair{"json: ", o.summary_json}}) {
            if (!path.empty() && !to_stdout(path)) {
                report << label << path << "\n";
            }
        }
    }
}

}  // namespace host
