#include "host/ngspice/engine_loop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dq_block_contract.h"
#include "host/converter/carrier.h"
#include "host/ngspice/netlist_text.h"
#include "host/ngspice/power_stage.h"

namespace host {

namespace {

constexpr std::uint64_t FNV_OFFSET = 14695981039346656037ull;
constexpr std::uint64_t FNV_PRIME = 1099511628211ull;
constexpr double PROGRESS_STEP = 0.01;  // of the duration between progress reports

// ngspice lands on a breakpoint up to a few rounding errors on either side.
// A source value asked for at a time t belongs to the stretch of time that
// ends at t: the leg level is taken this far before t, so that a time point
// on an edge gets the level that held up to the edge. ngspice's step leading
// to that point integrates with it; the step after the edge restarts from
// the breakpoint and uses only the new level.
constexpr double EDGE_TOLERANCE = 1e-9 * CARRIER_PERIOD;

// The block updates when its own time accumulator reaches the sample period,
// which at a carrier minimum can fall short by a rounding error: it then
// updates at the next accepted point. A breakpoint this soon after the
// minimum makes that point come before the currents have moved, and makes
// the new counts start on a breakpoint.
constexpr double UPDATE_GRACE = 1e-4 * CARRIER_PERIOD;

// A number for a message.
std::string show(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

// The carrier period holding time t: a time within EDGE_TOLERANCE before a
// carrier minimum already counts to the period it starts.
double period_index(double t)
{
    return std::floor((t + EDGE_TOLERANCE) / CARRIER_PERIOD);
}

std::uint64_t fold(std::uint64_t h, double t)
{
    unsigned char bytes[sizeof t];
    std::memcpy(bytes, &t, sizeof t);
    for (unsigned char b : bytes) {
        h = (h ^ b) * FNV_PRIME;
    }
    return h;
}

}  // namespace

engine_loop::engine_loop(const scenario& s, simuser_fn block, model_kind model, step_consumer& consumer,
                         const progress_fn& progress, const power_stage_options* stage)
    : s_(s),
      model_(model),
      consumer_(consumer),
      progress_(progress),
      port_(block, s.vdc),
      legs_(s.vdc, s.r, s.l, s.step),
      digest_(FNV_OFFSET)
{
    if (stage) {
        gates_.emplace(*stage);
        // Before ngspice starts, the DC link is taken as --vdc, split evenly.
        rails_[0] = pending_rails_[0] = 0.5 * s.vdc;
        rails_[1] = pending_rails_[1] = -0.5 * s.vdc;
    }
}

std::uint64_t engine_loop::time_digest(const double* t, std::size_t n)
{
    std::uint64_t h = FNV_OFFSET;
    for (std::size_t k = 0; k < n; ++k) {
        h = fold(h, t[k]);
    }
    return h;
}

void engine_loop::start()
{
    const double rest[3] = {0.0, 0.0, 0.0};
    const double* out = port_.call(0.0, 0.0, rest);
    ++calls_;
    for (int p = 0; p < 3; ++p) {
        upper_[p] = out[DQ_OUT_UPPER_COUNT_A + p];
        lower_[p] = out[DQ_OUT_LOWER_COUNT_A + p];
    }
    pending_ = true;
    pending_time_ = 0.0;
    pending_step_ = 0.0;
    if (gates_) {
        // The counts at 0 hold until the block's first update, at the first
        // carrier minimum.
        // Their edges become breakpoints at the first accepted point: ngspice
        // clears its breakpoints when the analysis starts.
        gates_->latch(0.0, upper_, lower_);
        gate_times_.clear();
        gates_->edges_until(std::min(CARRIER_PERIOD, s_.duration), gate_times_);
    }
}

void engine_loop::bind(const vecinfoall& all)
{
    time_index_ = -1;
    current_index_[0] = current_index_[1] = current_index_[2] = -1;
    phase_index_[0] = phase_index_[1] = phase_index_[2] = -1;
    rail_index_[0] = rail_index_[1] = -1;
    // A vector the engine reads is taken only when its name is unique: two
    // of one name would leave it to chance which one the block gets.
    const auto take = [&](int& index, int i, const std::string& name) {
        if (index >= 0) {
            ambiguous_ = name;
        }
        index = i;
    };
    for (int i = 0; i < all.veccount; ++i) {
        const std::string name = lowercase(all.vecs[i]->vecname);
        if (name == "time") {
            take(time_index_, i, name);
        }
        for (int p = 0; p < 3; ++p) {
            if (name == std::string(LEG_SOURCES[p]) + "#branch") {
                take(current_index_[p], i, name);
            }
            if (name == PHASE_NODES[p] || name == std::string("v(") + PHASE_NODES[p] + ")") {
                take(phase_index_[p], i, name);
            }
        }
        for (int q = 0; q < 2; ++q) {
            if (name == DC_RAILS[q] || name == std::string("v(") + DC_RAILS[q] + ")") {
                take(rail_index_[q], i, name);
            }
        }
    }
    bound_ = ambiguous_.empty() && time_index_ >= 0 && current_index_[0] >= 0 && current_index_[1] >= 0 &&
             current_index_[2] >= 0;
    if (gates_) {
        bound_ = bound_ && rail_index_[0] >= 0 && rail_index_[1] >= 0 &&
                 *std::min_element(phase_index_, phase_index_ + 3) >= 0;
    }
}

// The DC rails and the phase outputs of a power stage at the point t; false
// (with the run's failure) if they are not there or not finite.
bool engine_loop::read_stage(const vecvaluesall& v, double t)
{
    const int highest = std::max({rail_index_[0], rail_index_[1], phase_index_[0], phase_index_[1], phase_index_[2]});
    if (highest >= v.veccount) {
        fail("ngspice reported a time point without the DC rails and the phase outputs");
        return false;
    }
    for (int q = 0; q < 2; ++q) {
        rails_[q] = v.vecsa[rail_index_[q]]->creal;
    }
    if (!std::isfinite(rails_[0]) || !std::isfinite(rails_[1])) {
        fail("the DC rails' voltages are not finite at t = " + show(t) + " s");
        return false;
    }
    for (int p = 0; p < 3; ++p) {
        // ngspice's points joined by straight lines: the mean over the step
        const double now = v.vecsa[phase_index_[p]]->creal;
        stage_leg_[p] = have_phase_v_ ? 0.5 * (phase_v_[p] + now) : now;
        phase_v_[p] = now;
    }
    have_phase_v_ = true;
    return true;
}

void engine_loop::accept(const vecvaluesall& v)
{
    if (failed()) {
        return;
    }
    if (!ambiguous_.empty()) {
        fail("ngspice has two vectors named '" + ambiguous_ + "', one of which the engine reads");
        return;
    }
    if (!bound_ || std::max({time_index_, current_index_[0], current_index_[1], current_index_[2]}) >= v.veccount) {
        fail("ngspice reported a time point without the time and the leg currents");
        return;
    }
    const double t = v.vecsa[time_index_]->creal;
    double i[3];
    for (int p = 0; p < 3; ++p) {
        // ngspice's branch current flows into the source's + node: the
        // current into the load is its negative (+0 for a branch current of 0).
        i[p] = 0.0 - v.vecsa[current_index_[p]]->creal;
    }
    if (!(t > t_prev_)) {
        fail("ngspice reported time " + show(t) + " s after " + show(t_prev_) + " s");
        return;
    }
    if (!std::isfinite(i[0]) || !std::isfinite(i[1]) || !std::isfinite(i[2])) {
        fail("the phase currents are not finite at t = " + show(t) + " s");
        return;
    }
    // The exact mean leg voltages from the previous call to this point end
    // the previous call's interval (a power stage: its phase outputs' mean).
    const double dt = t - t_prev_;
    if (gates_) {
        if (!read_stage(v, t)) {
            return;
        }
        if (calls_ == 1) {
            set_gate_breakpoints(0.0, t);
        }
        emit_pending(dt, stage_leg_, false);
        port_.set_dc_link(rails_[0] - rails_[1]);
    } else {
        if (model_ == model_kind::switching) {
            legs_.advance_switching(upper_, lower_, t_prev_, dt);
        } else {
            legs_.advance_averaged(upper_, lower_, dt);
        }
        emit_pending(dt, legs_.leg_means(), false);
    }

    const double theta_before = port_.outputs()[DQ_OUT_THETA];
    port_.call(t, dt, i);
    pending_rails_[0] = rails_[0];
    pending_rails_[1] = rails_[1];
    std::copy(phase_v_, phase_v_ + 3, pending_phase_v_);
    ++calls_;
    digest_ = fold(digest_, t);
    pending_ = true;
    pending_time_ = t;
    pending_step_ = dt;
    latch(t, theta_before);
    t_prev_ = t;
    if (progress_ && t >= next_progress_) {
        progress_(std::min(1.0, t / s_.duration));
        next_progress_ = t + PROGRESS_STEP * s_.duration;
    }
}

void engine_loop::finish()
{
    // The last call stands for no time: the legs as they are at its time.
    double leg[3];
    for (int p = 0; p < 3; ++p) {
        if (gates_) {
            leg[p] = phase_v_[p];
        } else {
            leg[p] = model_ == model_kind::averaged ? leg_average_voltage(upper_[p], lower_[p], s_.vdc)
                                                     : leg_voltage(upper_[p], lower_[p], carrier(t_prev_), s_.vdc);
        }
    }
    emit_pending(0.0, leg, true);
    run_end end;
    end.time = t_prev_;
    std::copy(port_.inputs() + DQ_IN_IA, port_.inputs() + DQ_IN_IA + 3, end.currents);
    consumer_.finish(end);
}

void engine_loop::emit_pending(double interval, const double* leg, bool last)
{
    if (!pending_) {
        return;
    }
    step_record r;
    r.sim_time = pending_time_;
    r.time_step = pending_step_;
    r.interval = interval;
    r.inputs = port_.inputs();
    r.outputs = port_.outputs();
    std::copy(leg, leg + 3, r.leg);
    r.last = last;
    r.dc_rails = gates_ ? pending_rails_ : nullptr;
    r.phase_v = gates_ ? pending_phase_v_ : nullptr;
    pending_ = false;
    consumer_.step(r);
}

// Latches the counts of the call at t and sets the breakpoints ahead.
void engine_loop::latch(double t, double theta_before)
{
    const double* out = port_.outputs();
    bool changed = false;
    for (int p = 0; p < 3; ++p) {
        const double u = out[DQ_OUT_UPPER_COUNT_A + p];
        const double l = out[DQ_OUT_LOWER_COUNT_A + p];
        // A NaN count never compares equal: it counts as a change, and
        // schedules nothing.
        changed = changed || !(u == upper_[p]) || !(l == lower_[p]);
        upper_[p] = u;
        lower_[p] = l;
    }
    if (gates_) {
        gates_->latch(t, upper_, lower_);
    }
    schedule(t, changed, out[DQ_OUT_THETA] != theta_before);
}

double engine_loop::source(const char* name, double t)
{
    ++source_evaluations_;
    if (gates_) {
        int phase = 0, k = 0;
        if (gates_->is_gate(name, phase, k)) {
            return gates_->value(phase, k, t - EDGE_TOLERANCE);
        }
        fail(std::string("the deck has an external source '") + name + "' that is not a gate source");
        return 0.0;
    }
    for (int p = 0; p < 3; ++p) {
        if (std::strcmp(name, LEG_SOURCES[p]) == 0) {
            if (model_ == model_kind::averaged) {
                return leg_average_voltage(upper_[p], lower_[p], s_.vdc);
            }
            return leg_voltage(upper_[p], lower_[p], carrier(t - EDGE_TOLERANCE), s_.vdc);
        }
    }
    fail(std::string("the netlist has an external source '") + name +
         "' that is not a leg source (vleg_a, vleg_b, vleg_c)");
    return 0.0;
}

void engine_loop::fail(std::exception_ptr error)
{
    if (!failed()) {
        failure_ = error;
    }
}

void engine_loop::fail(const std::string& why)
{
    if (!failed()) {
        failure_text_ = why;
    }
}

void engine_loop::breakpoint(double t)
{
    if (t < s_.duration) {
        ngSpice_SetBkpt(t);
        ++breakpoints_;
    }
}

// Breakpoints ahead of t: the next carrier minimum, where the block's next
// update falls, and the switching edges of the latched counts up to it.
// Each is set once: the minimum when the previous one is reached, the edges
// of a period when the block's counts for it are known (when they change,
// or at the period's second point if they stay). `updated`: the block ran
// an update at this call (its angle moved).
void engine_loop::schedule(double t, bool counts_changed, bool updated)
{
    const double period = period_index(t);
    if (period + 1.0 > next_minimum_) {
        next_minimum_ = period + 1.0;
        breakpoint(next_minimum_ * CARRIER_PERIOD);
    }
    const bool first_in_period = period != last_period_;
    last_period_ = period;
    if (first_in_period && !updated) {
        breakpoint(t + UPDATE_GRACE);
    }
    if (gates_) {
        return schedule_gates(t, period, first_in_period, updated);
    }
    // At the first point of a period the block may not have updated yet:
    // edges of counts that stay are set from the second point on.
    if (model_ != model_kind::switching || !(counts_changed || (period != edge_period_ && !first_in_period))) {
        return;
    }
    edge_period_ = period;
    const double t0 = period * CARRIER_PERIOD;
    double edges[12];
    int n = 0;
    for (int p = 0; p < 3; ++p) {
        for (double x : {upper_[p], lower_[p]}) {
            if (x > 0.0 && x < CARRIER_PEAK) {
                // The carrier rises through x, then falls back through it.
                const double rise = x * CARRIER_PERIOD / (2.0 * CARRIER_PEAK);
                edges[n++] = t0 + rise;
                edges[n++] = t0 + (CARRIER_PERIOD - rise);
            }
        }
    }
    for (int k = 0; k < n; ++k) {
        if (edges[k] > t + EDGE_TOLERANCE) {
            breakpoint(edges[k]);
        }
    }
}

// The gate edges ahead of t, up to the next carrier minimum: the latched
// counts hold until the block's next update there. At a period's first
// point the block may not have updated yet (it then updates at the next
// point): nothing is set until it has.
void engine_loop::schedule_gates(double t, double period, bool first_in_period, bool updated)
{
    if (first_in_period && !updated) {
        return;
    }
    gate_times_.clear();
    gates_->edges_until(std::min((period + 1.0) * CARRIER_PERIOD, s_.duration), gate_times_);
    set_gate_breakpoints(t, t);
}

// The gate edges found last as breakpoints; an edge in (from, now] is one
// that ngspice has passed already.
void engine_loop::set_gate_breakpoints(double from, double now)
{
    for (double e : gate_times_) {
        if (e > now + EDGE_TOLERANCE) {
            breakpoint(e);
        } else if (e > from + EDGE_TOLERANCE) {
            ++late_gate_edges_;
        }
    }
}

}  // namespace host
