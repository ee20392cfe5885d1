// The outputs of a run, declared in one table (OUTPUTS, outputs.cpp).
//
// Adding an output is two places: its writer (in host/output/), and its row
// in OUTPUTS, which names it, says whether it may go to standard output and
// makes its run_output. From the row, converter_sim offers --NAME, the run
// reserves the file before it starts (safe_output.h), feeds the output
// every block call, writes it after the report, publishes it with all the
// others only when every one has succeeded, names it in the report's last
// lines, and the JSON records its path. An output with options of its own
// (--csv-every) adds them to run_options and the command line as well.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/analysis/summary.h"
#include "host/output/byte_sink.h"
#include "host/output/summary_json.h"
#include "host/config/run_options.h"
#include "host/trace/step_record.h"

namespace host {

// What a run hands its outputs once it has ended.
struct run_result {
    const run_options& options;
    const run_facts& facts;
    const host::summary& summary;
};

// One output of one run.
class run_output {
public:
    virtual ~run_output() = default;
    // Before the run, with the reserved file: the consumer to feed every
    // block call, or nullptr if the output is made from the result alone.
    virtual step_consumer* start(byte_sink& out)
    {
        (void)out;
        return nullptr;
    }
    // After the run, before the report: what it knows about the run.
    virtual void add_facts(run_facts& facts) const { (void)facts; }
    // After the report; the bytes go to the reserved file.
    virtual void write(const run_result& r, byte_sink& out)
    {
        (void)r;
        (void)out;
    }
};

struct output_kind {
    const char* name;   // --NAME on the command line, NAME in run_options::outputs
    const char* label;  // the report's line "LABEL: PATH"
    const char* help;
    bool standard_output;  // may be "-"
    // Checks what the output needs (throws std::invalid_argument for a
    // refused option, output_error for a missing tool) and makes it; before
    // anything is reserved.
    std::unique_ptr<run_output> (*make)(const run_options& o);
};

extern const std::vector<output_kind> OUTPUTS;

}  // namespace host
