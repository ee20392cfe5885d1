// What the scope page shows: its panels and the traces in them, one row of a
// table each. A trace is a name, a unit, the panel it is drawn in and how
// its value is read from a block call (scope_point); adding a trace is
// adding a row to SCOPE_TRACES and, if it needs a new panel, a row to
// SCOPE_PANELS (scope_traces.cpp), and counting it below. A power stage's
// traces (its DC link and midpoint) are on the page only when the run has
// one.
#pragma once

#include <cstddef>

#include "host/trace/block_frame.h"
#include "host/trace/step_record.h"

namespace host {

// One block call as the page's traces read it: the record and the phase
// currents in the block's frame at the call's time.
struct scope_point {
    const step_record& record;
    dq_currents dq;
};

// How a trace is drawn: a line (the band between its smallest and largest
// value where a view holds more samples than pixels), or the shading of
// the intervals where it is non-zero.
enum class scope_style { line, shade };

struct scope_panel {
    const char* id;
    const char* title;
    const char* axis;  // the y axis' label, with its unit
};

struct scope_trace {
    const char* name;    // e.g. "ia"; the browser test and the legend use it
    const char* unit;    // e.g. "A"
    const char* panel;   // a scope_panel's id
    const char* colour;  // CSS colour
    scope_style style;
    double (*value)(const scope_point& p);
    bool power_stage_only = false;  // NaN and left off the page without a power stage
};

// The rows of the tables (a row added there counts here too: the build
// checks the number).
constexpr std::size_t SCOPE_PANEL_COUNT = 6;
constexpr std::size_t SCOPE_TRACE_COUNT = 16;
extern const scope_panel (&SCOPE_PANELS)[SCOPE_PANEL_COUNT];
extern const scope_trace (&SCOPE_TRACES)[SCOPE_TRACE_COUNT];

// Whether a count, lower + upper band, of any phase lies outside
// 0..COUNT_RANGE (the range the converter can produce).
bool scope_counts_saturated(const double* outputs);

}  // namespace host
