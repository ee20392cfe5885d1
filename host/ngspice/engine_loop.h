// One ngspice run's side of the loop: the block's calls at the accepted
// points, the leg sources' values, and the breakpoints.
//
// The source value asked for at a time t is a pure function of the latched
// counts and t. A call at an accepted point reaches the consumer when the
// next point is accepted, with the exact mean leg voltages between the two
// (converter_model.h); the last one when the run has ended, with an
// interval of 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "host/converter/converter_model.h"
#include "host/ngspice/session.h"
#include "host/ngspice/stage_gates.h"
#include "host/port/block_port.h"
#include "host/config/scenario.h"
#include "host/trace/step_record.h"

namespace host {

// The .tran print step. Without a maximum step ngspice also takes it as the
// longest step it may make.
constexpr double PRINT_STEP = CARRIER_PERIOD / 10.0;

class engine_loop : public session_client {
public:
    // stage: the user's power stage (power_stage.h) in place of the ideal
    // leg sources; nullptr for those.
    engine_loop(const scenario& s, simuser_fn block, model_kind model, step_consumer& consumer,
                const progress_fn& progress, const power_stage_options* stage = nullptr);

    // The call at 0 s with time_step 0, the state before the first point.
    void start();
    void bind(const vecinfoall& all) override;
    void accept(const vecvaluesall& v) override;
    double source(const char* name, double t) override;
    // A consumer's (or anything else's) exception, rethrown after the run.
    void fail(std::exception_ptr error) override;
    // What went wrong between the engine and ngspice, reported as the run's failure.
    void fail(const std::string& why) override;
    // After a run that reached its end: the last call and the end.
    void finish();

    bool failed() const { return failure_ || !failure_text_.empty(); }
    std::exception_ptr failure() const { return failure_; }
    const std::string& failure_text() const { return failure_text_; }
    std::size_t calls() const { return calls_; }
    std::size_t source_evaluations() const { return source_evaluations_; }
    std::size_t breakpoints() const { return breakpoints_; }
    // A run with a power stage: its gates' edges and the pulses the dead time dropped.
    std::size_t gate_edges() const { return gates_ ? gates_->gate_edges() : 0; }
    std::size_t dropped_pulses() const { return gates_ ? gates_->dropped_pulses() : 0; }
    // Gate edges that ngspice had passed before they were known (none, unless an
    // edge falls before the first accepted point or right after a late update).
    std::size_t late_gate_edges() const { return late_gate_edges_; }
    double last_time() const { return t_prev_; }
    // FNV-1a over the bits of the accepted points' times, in order
    // (time_digest() gives the same of any list of times).
    std::uint64_t accepted_digest() const { return digest_; }
    static std::uint64_t time_digest(const double* t, std::size_t n);

private:
    void emit_pending(double interval, const double* leg, bool last);
    void latch(double t, double theta_before);
    void breakpoint(double t);
    void schedule(double t, bool counts_changed, bool updated);
    void schedule_gates(double t, double period, bool first_in_period, bool updated);
    void set_gate_breakpoints(double from, double now);
    bool read_stage(const vecvaluesall& v, double t);

    scenario s_;
    model_kind model_;
    step_consumer& consumer_;
    const progress_fn& progress_;
    block_port port_;
    converter_model legs_;  // only for the leg voltages' exact means between points

    int time_index_ = -1;
    int current_index_[3] = {-1, -1, -1};
    bool bound_ = false;
    // A power stage: its gates, and the vectors of its DC rails and phase outputs.
    std::optional<stage_gates> gates_;
    int rail_index_[2] = {-1, -1};
    int phase_index_[3] = {-1, -1, -1};
    double rails_[2] = {0.0, 0.0};          // at the latest call
    double pending_rails_[2] = {0.0, 0.0};  // at the pending call
    double phase_v_[3] = {0.0, 0.0, 0.0};   // at the latest point
    double pending_phase_v_[3] = {0.0, 0.0, 0.0};  // at the pending call
    bool have_phase_v_ = false;
    double stage_leg_[3] = {0.0, 0.0, 0.0};  // mean phase voltages over the latest step
    std::vector<double> gate_times_;
    std::size_t late_gate_edges_ = 0;
    std::string ambiguous_;  // the name of a vector the engine reads that ngspice has twice

    bool pending_ = false;          // a call waits for its interval to end
    double pending_time_ = 0.0, pending_step_ = 0.0;
    double upper_[3] = {0.0, 0.0, 0.0};  // latched counts: what the legs compare now
    double lower_[3] = {0.0, 0.0, 0.0};
    double t_prev_ = 0.0;  // the run starts at 0 from rest
    double next_minimum_ = 0.0;
    double edge_period_ = -1.0;  // the period whose edges are set
    double last_period_ = -1.0;  // the period of the previous point
    double next_progress_ = 0.0;

    std::size_t calls_ = 0;
    std::size_t source_evaluations_ = 0;
    std::size_t breakpoints_ = 0;
    std::uint64_t digest_;
    std::exception_ptr failure_;
    std::string failure_text_;
};

}  // namespace host
