/*
 * Steps the block and the converter model in turn: the block gets the currents at a step's start,
 * its counts move the model to the step's end, and the consumer then gets the record. The model
 * and the port live for one run. An exception on the way skips the consumer's finish call.
 */
#include "host/builtin/builtin_engine.h"

#include <cstddef>
#include <stdexcept>

#include "dq_block_contract.h"
#include "host/converter/converter_model.h"
#include "host/port/block_port.h"
#include "host/config/run_bounds.h"

namespace host {

namespace {

// Progress reports per run.
constexpr std::size_t PROGRESS_REPORTS = 100;

void advance(converter_model& conv, model_kind model, const double* out, double t, double dt)
{
    const double* upper = out + DQ_OUT_UPPER_COUNT_A;
    const double* lower = out + DQ_OUT_LOWER_COUNT_A;
    if (model == model_kind::switching) {
        conv.advance_switching(upper, lower, t, dt);
    } else {
        conv.advance_averaged(upper, lower, dt);
    }
}

}  // namespace

void run_builtin(const scenario& s, simuser_fn block, model_kind model, step_consumer& consumer,
                 const progress_fn& progress)
{
    // Validates the scenario too, so it comes before the model is built from its values.
    const std::size_t n = host_step_count(s);
    if (!block) {
        throw std::invalid_argument("no block entry to run");
    }
    converter_model conv(s.vdc, s.r, s.l, s.step);
    block_port port(block, s.vdc);
    // The + 1 keeps the interval above zero in short runs: n = 50 gives 1, n = 1000 gives 11.
    const std::size_t report_every = n / PROGRESS_REPORTS + 1;
    std::size_t next_report = report_every;
    step_record r;
    r.time_step = s.step;
    r.interval = s.step;
    r.inputs = port.inputs();
    for (std::size_t k = 0; k < n; ++k) {
        r.sim_time = static_cast<double>(k) * s.step;
        r.outputs = port.call(r.sim_time, s.step, conv.currents());
        // Must follow the block call, which needs the currents from before this step changes them.
        advance(conv, model, r.outputs, r.sim_time, s.step);
        for (int p = 0; p < 3; ++p) {
            r.leg[p] = conv.leg_mean(p);
        }
        r.last = k + 1 == n;
        consumer.step(r);
        if (k + 1 == next_report && progress) {
            progress(static_cast<double>(k + 1) / static_cast<double>(n));
            next_report += report_every;
        }
    }
    run_end end;
    end.time = static_cast<double>(n) * s.step;
    for (int p = 0; p < 3; ++p) {
        end.currents[p] = conv.current(p);
    }
    consumer.finish(end);
    if (progress) {
        progress(1.0);
    }
}

}  // namespace host
