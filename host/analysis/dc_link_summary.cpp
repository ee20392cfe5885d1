/*
 * Folds each call with rails into running sums and extremes of the open stage, so no samples are
 * kept. A change in either reference closes the stage, and the same call opens the next. The means
 * stay 0 until close() runs, so finish() must close the last stage.
 */
#include "host/analysis/dc_link_summary.h"

#include <algorithm>
#include <cmath>

#include "dq_block_contract.h"

namespace host {

void dc_link_summary::step(const step_record& r)
{
    if (!r.dc_rails) {
        return;
    }
    const double id_ref = r.outputs[DQ_OUT_ID_REF], iq_ref = r.outputs[DQ_OUT_IQ_REF];
    if (open_ && (id_ref != id_ref_ || iq_ref != iq_ref_)) {
        close();
    }
    const double link = r.dc_rails[0] - r.dc_rails[1];
    const double drift = 0.5 * (r.dc_rails[0] + r.dc_rails[1]);
    if (!open_) {
        open_ = true;
        id_ref_ = id_ref;
        iq_ref_ = iq_ref;
        dc_link_stage s;
        s.start = s.end = r.sim_time;
        s.min = s.max = link;
        stages_.push_back(s);
        span_ = link_seconds_ = drift_seconds_ = 0.0;
    }
    dc_link_stage& s = stages_.back();
    s.min = std::min(s.min, link);
    s.max = std::max(s.max, link);
    s.drift_max = std::max(s.drift_max, std::fabs(drift));
    s.end = r.sim_time + r.interval;
    span_ += r.interval;
    link_seconds_ += link * r.interval;
    drift_seconds_ += drift * r.interval;
    last_link_ = link;
    last_drift_ = drift;
}

void dc_link_summary::finish(const run_end&)
{
    close();
}

void dc_link_summary::close()
{
    if (!open_) {
        return;
    }
    dc_link_stage& s = stages_.back();
    // Zero total duration leaves nothing to divide by, so the last call's value serves. 600 V for
    // 1 ms, then 580 V for 3 ms, gives 2.34 / 0.004 = 585 V.
    s.mean = span_ > 0.0 ? link_seconds_ / span_ : last_link_;
    s.drift_mean = span_ > 0.0 ? drift_seconds_ / span_ : last_drift_;
    open_ = false;
}

}  // namespace host
