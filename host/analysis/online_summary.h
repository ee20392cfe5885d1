// The summary of a run, computed while the run goes (summary.h says what it
// holds, stage_analysis.h how it is worked out).
//
// The consumer takes what the analysis needs of each block call and hands
// it over in batches to a thread of its own, which works through them in
// order: the engine's thread does little more than copy ten numbers per
// call, and the figures are the same as on one thread.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "host/analysis/batch_worker.h"
#include "host/analysis/stage_analysis.h"
#include "host/trace/step_record.h"

namespace host {

class online_summary : public step_consumer {
public:
    online_summary();
    void step(const step_record& r) override;
    void finish(const run_end& end) override;
    // Complete after finish().
    const summary& result() const { return analysis_->result(); }

private:
    // On the heap: nothing the worker writes shares a cache line with the batch.
    std::unique_ptr<stage_analysis> analysis_;
    alignas(64) std::vector<stage_analysis::call> batch_;
    batch_worker<stage_analysis::call> worker_;  // last: its thread works on analysis_
};

}  // namespace host
