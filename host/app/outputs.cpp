/*
 * Turns each output option into an object that collects what it needs during the run and writes
 * its file. The OUTPUTS table drives this: main() registers one option per row, and the row's
 * factory builds the matching run_output from the options. An output that needs the single steps
 * returns a step_consumer from start(); the plot, the page and the JSON are written from the
 * finished result in write(), whereas the CSV gets its sink at the start.
 */
#include "host/app/outputs.h"

#include <optional>
#include <sstream>

#include "host/output/csv_writer.h"
#include "host/system/output_error.h"
#include "host/output/plot_envelope.h"
#include "host/output/plot_writer.h"
#include "host/output/power_stage_text.h"
#include "host/output/scope_page.h"
#include "host/output/scope_recorder.h"
#include "host/output/summary_table.h"
#include "host/app/scenario_text.h"

namespace host {

namespace {

class csv_output : public run_output {
public:
    // `dc_rails`: the run has a power stage, whose DC rails the rows add.
    csv_output(std::size_t every, bool dc_rails) : every_(every), dc_rails_(dc_rails) {}
    // The consumer returned lives inside this object, so it is valid only as long as the object is
    // and until another start() replaces it.
    step_consumer* start(byte_sink& out) override { return &writer_.emplace(out, every_, dc_rails_); }
    // writer_ is empty before start(), so the facts may be asked for only after it.
    void add_facts(run_facts& facts) const override { facts.csv_rows = writer_->rows(); }

private:
    std::size_t every_;
    bool dc_rails_;
    std::optional<csv_writer> writer_;
};

class plot_output : public run_output {
public:
    // The envelope's span is fixed here: the window if one was given, else the whole duration. A
    // missing gnuplot is noticed here too, before a step is collected, rather than after a long
    // run.
    explicit plot_output(const run_options& o)
        : format_(plot_format_of(o.output("plot"))),
          envelope_(o.plot_window ? plot_envelope(o.plot_window->from, o.plot_window->to, PLOT_WIDTH)
                                  : plot_envelope(o.scenario.duration, PLOT_WIDTH)),
          gnuplot_(find_gnuplot())
    {
        if (gnuplot_.empty()) {
            throw output_error("--plot needs gnuplot, which is not on PATH: install Debian's gnuplot-nox "
                               "(bash scripts/install-deps.sh host)");
        }
    }
    step_consumer* start(byte_sink&) override { return &envelope_; }
    void write(const run_result& r, byte_sink& out) override
    {
        std::string title = "dq current block: " + scenario_line(r.options);
        if (r.options.plot_window) {
            // A stream prints six significant digits, so the window 0.1995:0.201 reads "0.1995 to
            // 0.201 s", while 0.1234567 would be shortened to 0.123457.
            std::ostringstream w;
            w << "; window " << r.options.plot_window->from << " to " << r.options.plot_window->to << " s";
            title += w.str();
        }
        const std::string files = scenario_files(r.options, r.facts);
        if (!files.empty()) {
            title += "\n" + files;
        }
        write_plot(envelope_, title, format_, out, gnuplot_);
    }

private:
    plot_format format_;
    plot_envelope envelope_;
    std::string gnuplot_;
};

// Needs no steps of its own: the figures come from the summary and the facts of the finished run.
class json_output : public run_output {
public:
    void write(const run_result& r, byte_sink& out) override
    {
        write_summary_json(r.options, r.facts, r.summary, out);
    }
};

class html_output : public run_output {
public:
    explicit html_output(const run_options& o) : recorder_(o.scenario.duration, o.html_windows) {}
    step_consumer* start(byte_sink&) override { return &recorder_; }
    void write(const run_result& r, byte_sink& out) override
    {
        scope_page_info info;
        info.title = "dq current block: " + scenario_line(r.options);
        info.scenario = scenario_table(r.options, r.facts);
        // facts.stage is set only for a run with a power stage; the test must come before the
        // dereference.
        info.summary_table = format_summary(r.summary) +
                             (r.facts.stage ? format_power_stage(r.options, *r.facts.stage) : std::string());
        info.power_stage = r.facts.stage.has_value();
        // These are the stages the summary kept, at most MAX_STAGES; later ones are only counted
        // there and get no entry on the page.
        for (const stage_summary& s : r.summary.stages) {
            info.stages.push_back({s.start, s.end});
        }
        write_scope_page(recorder_, info, out);
    }

private:
    scope_recorder recorder_;
};

}  // namespace

// The first string is both the option's name and its key in the options' outputs, so renaming
// "plot" also means changing the lookup in plot_output. The flag is true in the rows whose help
// offers '-' for standard output. The factories read the options when called, so they have to run
// after parsing.
const std::vector<output_kind> OUTPUTS = {
    {"csv", "csv", "write every kept block call as CSV to this file ('-': standard output)", true,
     [](const run_options& o) -> std::unique_ptr<run_output> {
         return std::make_unique<csv_output>(o.csv_every, has_power_stage(o));
     }},
    {"plot", "plot",
     "draw the currents, voltage references and counts into this file, PNG (.png) or SVG (.svg) (needs gnuplot)",
     false, [](const run_options& o) -> std::unique_ptr<run_output> { return std::make_unique<plot_output>(o); }},
    {"html", "html",
     "write the scope page, one self-contained HTML file that zooms from the whole run to single host steps "
     "('-': standard output)",
     true, [](const run_options& o) -> std::unique_ptr<run_output> { return std::make_unique<html_output>(o); }},
    {"summary-json", "json",
     "write the scenario, every option, the block's SHA-256 and every summary figure as JSON ('-': standard output)",
     true, [](const run_options&) -> std::unique_ptr<run_output> { return std::make_unique<json_output>(); }},
};

}  // namespace host
