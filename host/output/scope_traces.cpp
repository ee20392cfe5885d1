/*
 * Defines the tables of panels and traces, and the test for counts out of range. A trace carries a
 * plain function that reads its value from one block call, so the recorder can fill a row by
 * walking the table without knowing any signal. A trace's position in the table is also its index
 * in the recorder's rows, levels and windows. Traces refer to their panel by its id string.
 */
#include "host/output/scope_traces.h"

#include <iterator>
#include <limits>

#include "dq_block_contract.h"
#include "host/analysis/stage_analysis.h"

namespace host {

namespace {

double in(const scope_point& p, int slot)
{
    return p.record.inputs[slot];
}

double out(const scope_point& p, int slot)
{
    return p.record.outputs[slot];
}

// The count of phase p, lower + upper band.
double count(const scope_point& p, int phase)
{
    // Takes the slots of phases A, B and C to be adjacent, so phase must be 0, 1 or 2.
    return out(p, DQ_OUT_LOWER_COUNT_A + phase) + out(p, DQ_OUT_UPPER_COUNT_A + phase);
}

constexpr scope_panel PANELS[] = {
    {"dq", "d and q currents in the block frame, and their references", "current [A]"},
    {"phase", "phase currents", "current [A]"},
    {"vref", "voltage references after the min-max offset", "voltage [V]"},
    {"counts", "counts, lower + upper band (the converter produces 0 to 15000)", "count"},
    {"dclink", "the power stage's DC link, v(dc_p) - v(dc_n) (the block's input vdc)", "voltage [V]"},
    {"midpoint", "the DC link midpoint's drift, (v(dc_p) + v(dc_n)) / 2 against node 0", "voltage [V]"},
};

// Stands for "no value": the recorder's comparisons ignore NaN, so such a trace's envelope stays
// empty.
constexpr double NO_STAGE = std::numeric_limits<double>::quiet_NaN();

// The midpoint's drift, as the CSV's stage.v_midpoint_drift.
double midpoint_drift(const scope_point& p)
{
    // Null when the call has no rails. Otherwise rails at +410 V and -390 V give a drift of 10 V,
    // and +400 V with -400 V give 0.
    const double* rails = p.record.dc_rails;
    return rails ? 0.5 * (rails[0] + rails[1]) : NO_STAGE;
}

// The lambdas capture nothing, so they convert to function pointers. Rows without a last field
// leave power_stage_only false. "saturated" yields 1 or 0, so a bucket's largest value is 1 as
// soon as one of its calls was saturated. "vdc" is a block input, yet reads as NaN when the record
// has no rails.
constexpr scope_trace TRACES[] = {
    {"id", "A", "dq", "#1f77b4", scope_style::line, [](const scope_point& p) { return p.dq.id; }},
    {"id_ref", "A", "dq", "#0b3c5d", scope_style::line, [](const scope_point& p) { return out(p, DQ_OUT_ID_REF); }},
    {"iq", "A", "dq", "#d62728", scope_style::line, [](const scope_point& p) { return p.dq.iq; }},
    {"iq_ref", "A", "dq", "#7a1010", scope_style::line, [](const scope_point& p) { return out(p, DQ_OUT_IQ_REF); }},
    {"ia", "A", "phase", "#1f77b4", scope_style::line, [](const scope_point& p) { return in(p, DQ_IN_IA); }},
    {"ib", "A", "phase", "#ff7f0e", scope_style::line, [](const scope_point& p) { return in(p, DQ_IN_IB); }},
    {"ic", "A", "phase", "#2ca02c", scope_style::line, [](const scope_point& p) { return in(p, DQ_IN_IC); }},
    {"v_ref_a", "V", "vref", "#1f77b4", scope_style::line, [](const scope_point& p) { return out(p, DQ_OUT_V_REF_A); }},
    {"v_ref_b", "V", "vref", "#ff7f0e", scope_style::line, [](const scope_point& p) { return out(p, DQ_OUT_V_REF_B); }},
    {"v_ref_c", "V", "vref", "#2ca02c", scope_style::line, [](const scope_point& p) { return out(p, DQ_OUT_V_REF_C); }},
    {"count_a", "counts", "counts", "#1f77b4", scope_style::line, [](const scope_point& p) { return count(p, 0); }},
    {"count_b", "counts", "counts", "#ff7f0e", scope_style::line, [](const scope_point& p) { return count(p, 1); }},
    {"count_c", "counts", "counts", "#2ca02c", scope_style::line, [](const scope_point& p) { return count(p, 2); }},
    {"saturated", "", "", "rgba(214,39,40,0.12)", scope_style::shade,
     [](const scope_point& p) { return scope_counts_saturated(p.record.outputs) ? 1.0 : 0.0; }},
    {"vdc", "V", "dclink", "#444444", scope_style::line,
     [](const scope_point& p) { return p.record.dc_rails ? in(p, DQ_IN_VDC) : NO_STAGE; }, true},
    {"midpoint_drift", "V", "midpoint", "#9467bd", scope_style::line, midpoint_drift, true},
};

}  // namespace

// The recorder sizes its rows and levels by these constants, so a row added without its count
// stops the build.
static_assert(std::size(PANELS) == SCOPE_PANEL_COUNT, "SCOPE_PANEL_COUNT counts the rows of PANELS");
static_assert(std::size(TRACES) == SCOPE_TRACE_COUNT, "SCOPE_TRACE_COUNT counts the rows of TRACES");
// The tables are local to this file; others reach them through these references, which keep the
// array size in the type.
const scope_panel (&SCOPE_PANELS)[SCOPE_PANEL_COUNT] = PANELS;
const scope_trace (&SCOPE_TRACES)[SCOPE_TRACE_COUNT] = TRACES;

// Only the sum of the two bands is tested: -5 and 10 pass as 5, while -1 and 0 are saturated.
bool scope_counts_saturated(const double* outputs)
{
    for (int p = 0; p < 3; ++p) {
        const double n = outputs[DQ_OUT_LOWER_COUNT_A + p] + outputs[DQ_OUT_UPPER_COUNT_A + p];
        // Negated so that a NaN count, which fails both comparisons, is reported as saturated.
        // Both limits themselves are within the range.
        if (!(n >= 0.0 && n <= COUNT_RANGE)) {
            return true;
        }
    }
    return false;
}


}  // namespace host
