#include "host/output/summary_json.h"

#include <algorithm>
#include <vector>

#include "host/output/json_writer.h"

namespace host {

namespace {

const char* state_name(settling_state s)
{
    switch (s) {
    case settling_state::settled:
        return "settled";
    case settling_state::never_settles:
        return "never_settles";
    case settling_state::ripple_exceeds_band:
        return "ripple_exceeds_band";
    default:
        return "no_step";
    }
}

// A path as given: as text when it is valid UTF-8; otherwise the text with
// U+FFFD for every byte that is not, and beside it `<name>_bytes_hex`, every
// byte of the path in hex, from which the path is recovered exactly.
void path_value(json_writer& j, const std::string& name, const std::string& path)
{
    j.key(name).value(path);
    if (!valid_utf8(path)) {
        j.key(name + "_bytes_hex").value(bytes_hex(path));
    }
}

// A text, or null where it is empty (a digest of a netlist not asked for).
void text_or_null(json_writer& j, const char* name, const std::string& text)
{
    j.key(name);
    if (text.empty()) {
        j.null();
    } else {
        j.value(text);
    }
}

// Time windows as [[from, to], ...].
void windows(json_writer& j, const std::vector<time_window>& w)
{
    j.begin_array();
    for (const time_window& x : w) {
        j.begin_array().value(x.from).value(x.to).end_array();
    }
    j.end_array();
}

// A path (path_value()), null when not given.
void path_or_null(json_writer& j, const char* name, const std::string& path)
{
    if (path.empty()) {
        j.key(name).null();
    } else {
        path_value(j, name, path);
    }
}

void number_or_null(json_writer& j, const char* name, double v, bool used)
{
    j.key(name);
    if (used) {
        j.value(v);
    } else {
        j.null();
    }
}

void write_axis(json_writer& j, const char* name, const axis_summary& a)
{
    j.key(name).begin_object();
    j.key("ref").value(a.ref).key("step").value(a.step).key("mean").value(a.mean).key("error").value(a.error);
    j.key("ripple_pp").value(a.ripple_pp).key("overshoot_percent").value(a.overshoot);
    // A settling time only where the axis settled: for the other states the
    // figure would be one the table does not show.
    number_or_null(j, "settling_s", a.settling, a.state == settling_state::settled);
    j.key("settling_state").value(state_name(a.state));
    j.key("settling_band").value(a.band).key("average_ripple_pp").value(a.average_ripple_pp);
    j.end_object();
}

void write_stages(json_writer& j, const summary& sum)
{
    j.key("stages").begin_array();
    for (const stage_summary& st : sum.stages) {
        j.begin_object();
        j.key("start_s").value(st.start).key("end_s").value(st.end);
        write_axis(j, "d", st.d);
        write_axis(j, "q", st.q);
        j.key("thd_percent").begin_array().value(st.thd[0]).value(st.thd[1]).value(st.thd[2]).end_array();
        j.key("positive_sequence_a").value(st.positive_sequence);
        j.key("negative_sequence_a").value(st.negative_sequence);
        j.key("saturated").value(st.saturated()).key("saturated_share").value(st.saturated_share);
        j.end_object();
    }
    j.end_array();
    j.key("stages_not_summarised").value(sum.stages_not_summarised);
}

void write_setup(json_writer& j, const run_options& o, const run_facts& f)
{
    j.key("program").begin_object().key("name").value("converter_sim").key("version").value(f.program_version);
    j.end_object();
    j.key("block").begin_object();
    path_value(j, "path", o.block);
    j.key("sha256").value(f.block_sha256).end_object();
    j.key("engine").begin_object().key("name").value(engine_name(o.engine));
    if (o.engine == engine_kind::ngspice) {
        j.key("ngspice_version").value(f.ngspice_version);
        j.key("accepted_points").value(f.ngspice_accepted_points).key("breakpoints").value(f.ngspice_breakpoints);
        j.key("source_evaluations").value(f.ngspice_source_evaluations);
    }
    j.end_object();
    const scenario& s = o.scenario;
    j.key("scenario").begin_object();
    // What the run did not use is null: the host step with ngspice, R and L
    // beside a netlist that replaces the star.
    const bool star = o.engine == engine_kind::builtin || o.ngspice.netlist.empty();
    j.key("duration").value(s.duration);
    number_or_null(j, "step", s.step, o.engine == engine_kind::builtin);
    j.key("vdc").value(s.vdc);
    number_or_null(j, "r", s.r, star);
    number_or_null(j, "l", s.l, star);
    j.key("model").value(model_name(o.model));
    j.end_object();
    j.key("options").begin_object();
    // Every output the command line declares, by its name ('-' as '_'): its path or null.
    for (const auto& [name, path] : o.outputs) {
        std::string key = name;
        std::replace(key.begin(), key.end(), '-', '_');
        path_or_null(j, key.c_str(), path);
    }
    j.key("csv_every").value(o.csv_every);
    // The windows: null where the option was not given.
    j.key("plot_window");
    if (o.plot_window) {
        j.begin_array().value(o.plot_window->from).value(o.plot_window->to).end_array();
    } else {
        j.null();
    }
    j.key("html_windows");
    if (o.html_windows.empty()) {
        j.null();
    } else {
        windows(j, o.html_windows);
    }
    path_or_null(j, "netlist", o.ngspice.netlist);
    text_or_null(j, "netlist_sha256", f.netlist_sha256);
    j.key("max_step").value(o.ngspice.max_step).key("ngspice_log").value(o.ngspice.echo).key("quiet").value(o.quiet);
    j.end_object();
}

void write_power_stage(json_writer& j, const run_options& o, const power_stage_facts& f)
{
    const power_stage_options& st = o.ngspice.stage;
    j.key("power_stage").begin_object();
    j.key("file").value(st.file).key("sha256").value(f.sha256).key("topology").value(topology_name(st.topology));
    j.key("dead_time_s").value(st.dead_time).key("gate_on_v").value(st.gate_on).key("gate_off_v").value(st.gate_off);
    j.key("gate_edges").value(f.gate_edges).key("dropped_pulses").value(f.dropped_pulses);
    j.key("accuracy").begin_object().key("reltol").value(f.reltol).key("reltol_from").value(f.reltol_from);
    j.key("option_cards").begin_array();
    for (const std::string& c : f.accuracy_options) {
        j.value(c);
    }
    j.end_array().end_object();
    j.key("dc_link").begin_array();
    for (const dc_link_stage& d : f.dc_link) {
        j.begin_object().key("start_s").value(d.start).key("end_s").value(d.end);
        j.key("mean_v").value(d.mean).key("ripple_pp_v").value(d.ripple_pp()).key("min_v").value(d.min);
        // a two-level stage has no midpoint of its own to drift
        const bool three_level = st.topology != topology::two_level;
        number_or_null(j, "midpoint_drift_mean_v", d.drift_mean, three_level);
        number_or_null(j, "midpoint_drift_max_v", d.drift_max, three_level);
        j.end_object();
    }
    j.end_array();
    j.end_object();
}

}  // namespace

void write_summary_json(const run_options& o, const run_facts& facts, const summary& sum, byte_sink& out)
{
    json_writer j;
    j.begin_object();
    j.key("schema_version").value(summary_json_schema_version);
    write_setup(j, o, facts);
    j.key("run").begin_object();
    j.key("block_calls").value(facts.block_calls).key("end_time_s").value(facts.end_time);
    j.key("csv_rows").value(facts.csv_rows);
    j.end_object();
    if (facts.stage) {
        write_power_stage(j, o, *facts.stage);
    } else {
        j.key("power_stage").null();  // the ideal legs of the ngspice engine, or the built-in one
    }
    write_stages(j, sum);
    j.end_object();
    out.write(j.text().data(), j.text().size());
}

}  // namespace host
