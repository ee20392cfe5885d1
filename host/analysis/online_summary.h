// The summary of a run, computed while the run goes (summary.h says what it
// holds, stage_analysis.h how it is worked out): the consumer takes what
// the analysis needs of each block call.
#pragma once

#include "host/analysis/stage_analysis.h"
#include "host/trace/step_record.h"

namespace host {

class online_summary : public step_consumer {
public:
    void step(const step_record& r) override;
    void finish(const run_end& end) override;
    // Complete after finish().
    const summary& result() const { return analysis_.result(); }

private:
    stage_analysis analysis_;
};

}  // namespace host
