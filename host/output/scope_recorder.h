// What the scope page draws, bounded whatever the run's length
// (docs/converter_sim.md, "The scope page"):
//
// - Envelopes. For every trace (scope_traces.h), the smallest and largest
//   value per bucket, in SCOPE_LEVELS levels: the finest has
//   SCOPE_FINEST_BUCKETS buckets of equal width over [0, duration], each
//   coarser one a quarter as many. Whatever the run's length, their size is
//   the same.
// - Exact samples: every block call whose time lies in an exact window, with
//   every trace's value as computed. The windows are those named by the
//   user (--html-window T0:T1) and, around every change of the block's
//   references (every stage's start), SCOPE_PRE_ROLL before it to
//   SCOPE_POST_ROLL after it; windows that overlap are one. At most
//   SCOPE_EXACT_BUDGET calls are kept in all: once the budget is spent, no
//   further call is kept and the page says where its exact samples end.
#pragma once

#include <cstddef>
#include <vector>

#include "host/output/scope_traces.h"
#include "host/config/run_options.h"
#include "host/trace/block_frame.h"
#include "host/trace/step_record.h"

namespace host {

constexpr std::size_t SCOPE_FINEST_BUCKETS = 16384;
constexpr std::size_t SCOPE_LEVELS = 3;            // 16384, 4096 and 1024 buckets
constexpr std::size_t SCOPE_LEVEL_RATIO = 4;
constexpr std::size_t SCOPE_EXACT_BUDGET = 250000;  // [calls] kept exactly, in all windows
constexpr double SCOPE_PRE_ROLL = 1e-3;             // [s] kept before a change of the references
constexpr double SCOPE_POST_ROLL = 9e-3;            // [s] kept after it

class scope_recorder : public step_consumer {
public:
    // Buckets over [0, duration]; a call beyond falls into the last one.
    // `windows`: the user's exact windows (any order, may overlap).
    scope_recorder(double duration, std::vector<time_window> windows);
    void step(const step_record& r) override;
    void finish(const run_end& end) override;

    struct level {
        double width = 0.0;       // [s] of a bucket
        std::size_t buckets = 0;
        // [k * SCOPE_TRACE_COUNT + trace] (a bucket's values side by side); a
        // bucket without a sample holds NaN in both (once the run has finished).
        std::vector<double> lo, hi;
    };
    // Consecutive kept calls.
    struct window {
        std::vector<double> time;    // [s] each call's sim_time
        std::vector<double> values;  // [call * SCOPE_TRACE_COUNT + trace]
        std::size_t calls() const { return time.size(); }
    };
    const std::vector<level>& levels() const { return levels_; }
    const std::vector<window>& windows() const { return windows_; }
    std::size_t kept_calls() const { return kept_; }
    // The time of the first call that a window asked for but the budget
    // refused; negative if none was.
    double budget_end() const { return budget_end_; }
    double duration() const { return duration_; }

private:
    struct row {
        std::size_t call;  // the call's number in the run
        double t;
        double v[SCOPE_TRACE_COUNT];
    };
    // The calls of the last SCOPE_PRE_ROLL, oldest first, in a ring that
    // grows to the most it has held (a deque allocated every few calls).
    class row_ring {
    public:
        void push_back(const row& r);
        void pop_front();
        const row& front() const { return rows_[head_]; }
        const row& operator[](std::size_t i) const { return rows_[(head_ + i) % rows_.size()]; }
        std::size_t size() const { return count_; }
        void clear() { head_ = count_ = 0; }

    private:
        std::vector<row> rows_;
        std::size_t head_ = 0, count_ = 0;
    };
    void add_to_finest(const row& r);
    bool in_user_window(double t);
    void keep(const row& r);
    void build_coarser_levels();

    double duration_;
    std::vector<time_window> user_;  // sorted by start
    std::size_t next_user_ = 0;
    std::vector<level> levels_;
    std::vector<window> windows_;
    row_ring pre_roll_;
    double stage_window_end_ = -1.0;
    std::size_t calls_ = 0;
    std::size_t last_kept_call_ = 0;
    bool kept_any_ = false, have_refs_ = false;
    double refs_[2] = {0.0, 0.0};
    std::size_t kept_ = 0;
    double budget_end_ = -1.0;
    block_frame frame_;
};

}  // namespace host
