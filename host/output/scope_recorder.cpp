/*
 * Reduces a run's block calls to data of bounded size: smallest and largest values per time
 * bucket, plus exact copies of the calls inside chosen windows. Each call becomes one row of trace
 * values, which widens the finest level and is then either kept exactly or parked in a ring until
 * a reference change claims it. Calls must come in time order, because the user-window cursor and
 * the ring only move forward. The coarser levels exist only after finish(), which derives them
 * from the finest.
 */
#include "host/output/scope_recorder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "dq_block_contract.h"

namespace host {

namespace {

constexpr double NONE = std::numeric_limits<double>::quiet_NaN();

// Sorted by start, overlapping ones joined.
std::vector<time_window> joined(std::vector<time_window> w)
{
    // With the starts in order, comparing against the last joined window is enough. [0, 2] and [2,
    // 3] touch and become [0, 3]; [0, 5] and [1, 2] stay [0, 5] because of the max.
    std::sort(w.begin(), w.end(), [](const time_window& a, const time_window& b) { return a.from < b.from; });
    std::vector<time_window> out;
    for (const time_window& x : w) {
        if (!out.empty() && x.from <= out.back().to) {
            out.back().to = std::max(out.back().to, x.to);
        } else {
            out.push_back(x);
        }
    }
    return out;
}

// NaN in lo marks an empty range, so the first values are copied: std::min(NaN, v) would return
// the NaN and the range would stay empty.
void widen(double& lo, double& hi, double vlo, double vhi)
{
    if (std::isnan(lo)) {
        lo = vlo;
        hi = vhi;
    } else {
        lo = std::min(lo, vlo);
        hi = std::max(hi, vhi);
    }
}

}  // namespace

scope_recorder::scope_recorder(double duration, std::vector<time_window> windows)
    : duration_(duration), user_(joined(std::move(windows)))
{
    level finest;
    finest.buckets = SCOPE_FINEST_BUCKETS;
    finest.width = duration / static_cast<double>(SCOPE_FINEST_BUCKETS);
    // Empty until a sample comes (lo > hi); an empty bucket becomes NaN in finish().
    finest.lo.assign(SCOPE_TRACE_COUNT * finest.buckets, std::numeric_limits<double>::infinity());
    finest.hi.assign(SCOPE_TRACE_COUNT * finest.buckets, -std::numeric_limits<double>::infinity());
    levels_.push_back(std::move(finest));
}

void scope_recorder::step(const step_record& r)
{
    const double* in = r.inputs;
    frame_.observe(r.sim_time, r.outputs[DQ_OUT_THETA]);
    const scope_point p{r, frame_.currents(r.sim_time, in[DQ_IN_IA], in[DQ_IN_IB], in[DQ_IN_IC])};
    row x;
    // Counts every call, kept or not, so that keep() can recognise a gap by the numbers.
    x.call = calls_++;
    x.t = r.sim_time;
    for (std::size_t k = 0; k < SCOPE_TRACE_COUNT; ++k) {
        x.v[k] = SCOPE_TRACES[k].value(p);
    }
    add_to_finest(x);

    // A change of the references (and the run's first call) opens a stage
    // window, which starts SCOPE_PRE_ROLL before it.
    const double id_ref = r.outputs[DQ_OUT_ID_REF], iq_ref = r.outputs[DQ_OUT_IQ_REF];
    if (!have_refs_ || id_ref != refs_[0] || iq_ref != refs_[1]) {
        have_refs_ = true;
        refs_[0] = id_ref;
        refs_[1] = iq_ref;
        stage_window_end_ = std::max(stage_window_end_, x.t + SCOPE_POST_ROLL);
        // The ring was last trimmed against an earlier call, so its rows are tested again against
        // this one. They are kept before x, which lets consecutive numbers end up in one window.
        for (std::size_t i = 0; i < pre_roll_.size(); ++i) {
            if (pre_roll_[i].t >= x.t - SCOPE_PRE_ROLL) {
                keep(pre_roll_[i]);
            }
        }
        // These rows are stored now; left in the ring, the next change could store them twice.
        pre_roll_.clear();
    }
    if (x.t <= stage_window_end_ || in_user_window(x.t)) {
        keep(x);
        return;
    }
    pre_roll_.push_back(x);
    // Ends at x itself at the latest, so front() never reads an empty ring.
    while (pre_roll_.front().t < x.t - SCOPE_PRE_ROLL) {
        pre_roll_.pop_front();
    }
}

void scope_recorder::row_ring::push_back(const row& r)
{
    if (count_ == rows_.size()) {
        std::vector<row> grown;
        grown.reserve(std::max<std::size_t>(64, 2 * rows_.size()));
        for (std::size_t i = 0; i < count_; ++i) {
            grown.push_back((*this)[i]);
        }
        // The modulo arithmetic takes rows_.size() as the ring's capacity, so the spare room must
        // become real elements. The copy above put the oldest row at index 0, hence head_ = 0.
        grown.resize(grown.capacity());
        rows_ = std::move(grown);
        head_ = 0;
    }
    rows_[(head_ + count_) % rows_.size()] = r;
    ++count_;
}

void scope_recorder::row_ring::pop_front()
{
    // Needs a non-empty ring: count_ is unsigned and would wrap below zero.
    head_ = (head_ + 1) % rows_.size();
    --count_;
}

void scope_recorder::finish(const run_end&)
{
    level& f = levels_.front();
    for (std::size_t i = 0; i < f.lo.size(); ++i) {
        // Still true where no sample came (+inf, -inf). This must precede the coarser levels,
        // which skip only NaN.
        if (!(f.lo[i] <= f.hi[i])) {
            f.lo[i] = NONE;
            f.hi[i] = NONE;
        }
    }
    build_coarser_levels();
}

void scope_recorder::add_to_finest(const row& r)
{
    level& f = levels_.front();
    const double x = r.t / f.width;
    const std::size_t last = f.buckets - 1;
    // The range is tested before the cast, since converting an out-of-range double is undefined.
    // With a duration of 1.6384 s a bucket is 0.1 ms wide: t = 0.25 ms gives 2.5, bucket 2, and t
    // = duration falls into bucket 16383.
    const std::size_t k = x >= 0.0 && x < static_cast<double>(last) ? static_cast<std::size_t>(x) : (x < 0.0 ? 0 : last);
    double* lo = &f.lo[k * SCOPE_TRACE_COUNT];
    double* hi = &f.hi[k * SCOPE_TRACE_COUNT];
    // Without a branch on emptiness: this runs for every call and trace.
    for (std::size_t s = 0; s < SCOPE_TRACE_COUNT; ++s) {
        // A NaN value fails both comparisons and leaves the bucket as it was.
        lo[s] = r.v[s] < lo[s] ? r.v[s] : lo[s];
        hi[s] = r.v[s] > hi[s] ? r.v[s] : hi[s];
    }
}

// Calls arrive in time order: the user's windows are passed once.
bool scope_recorder::in_user_window(double t)
{
    // Relies on joined(): the windows are sorted and disjoint, so one that has ended is never
    // needed again. Both ends belong to a window.
    while (next_user_ < user_.size() && user_[next_user_].to < t) {
        ++next_user_;
    }
    return next_user_ < user_.size() && user_[next_user_].from <= t;
}

void scope_recorder::keep(const row& r)
{
    if (kept_ >= SCOPE_EXACT_BUDGET) {
        if (budget_end_ < 0.0) {
            budget_end_ = r.t;
        }
        return;
    }
    // A jump in the call numbers starts a new window: calls 7, 8, 12 give {7, 8} and {12}.
    if (!kept_any_ || r.call != last_kept_call_ + 1) {
        windows_.emplace_back();
    }
    window& w = windows_.back();
    w.time.push_back(r.t);
    w.values.insert(w.values.end(), r.v, r.v + SCOPE_TRACE_COUNT);
    kept_any_ = true;
    last_kept_call_ = r.call;
    ++kept_;
}

void scope_recorder::build_coarser_levels()
{
    // Drops coarser levels already built, so that back() is the finest one.
    levels_.resize(1);
    for (std::size_t l = 1; l < SCOPE_LEVELS; ++l) {
        // This reference into levels_ is valid only until the push_back below, which may
        // reallocate.
        const level& fine = levels_.back();
        level coarse;
        coarse.buckets = fine.buckets / SCOPE_LEVEL_RATIO;
        coarse.width = fine.width * static_cast<double>(SCOPE_LEVEL_RATIO);
        coarse.lo.assign(SCOPE_TRACE_COUNT * coarse.buckets, NONE);
        coarse.hi = coarse.lo;
        for (std::size_t k = 0; k < fine.buckets; ++k) {
            for (std::size_t s = 0; s < SCOPE_TRACE_COUNT; ++s) {
                const std::size_t i = k * SCOPE_TRACE_COUNT + s;
                if (!std::isnan(fine.lo[i])) {
                    // Fine buckets 4 to 7 land in coarse bucket 1.
                    const std::size_t j = (k / SCOPE_LEVEL_RATIO) * SCOPE_TRACE_COUNT + s;
                    widen(coarse.lo[j], coarse.hi[j], fine.lo[i], fine.hi[i]);
                }
            }
        }
        levels_.push_back(std::move(coarse));
    }
}

}  // namespace host
