// --html: the scope page of a run, one self-contained HTML file that opens
// offline and asks for nothing over the network (its Content-Security-Policy
// forbids it). The chart library (uPlot, pinned in web/package-lock.json)
// and the page's own script (web/scope.js) are inlined, as the build
// embedded them (scope_assets.h); the run's data is one JSON document in the
// page: the panels and traces (scope_traces.h), the envelopes and exact
// windows (scope_recorder.h), the stages, the scenario and the summary.
//
// Numbers of the exact windows are the doubles' own 8 bytes (little endian,
// base64): the page draws what the CSV holds, to the bit. Envelopes are
// 4-byte floats rounded outward (the smallest value down, the largest up),
// so a band drawn from them always holds every sample it stands for.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/output/byte_sink.h"
#include "host/output/scope_recorder.h"

namespace host {

struct scope_page_info {
    std::string title;
    // What the run simulated, as name and value, e.g. {"engine", "builtin"}.
    std::vector<std::pair<std::string, std::string>> scenario;
    std::string summary_table;  // as the terminal prints it
    std::vector<time_window> stages;
    bool power_stage = false;  // the run has one: its traces and panels are on the page
};

void write_scope_page(const scope_recorder& rec, const scope_page_info& info, byte_sink& out);

// The parts of the page that write_scope_page puts together (tests check them).
std::string html_escaped(const std::string& text);
std::string base64(const unsigned char* data, std::size_t size);
// Rounded outward to a float: the largest float <= v (down) or smallest >= v.
float float_below(double v);
float float_above(double v);

}  // namespace host
