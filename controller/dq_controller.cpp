// The re-entrant C API: every instance owns one controller record and runs
// the same step as the simuser library.
#include "dq_controller.h"

#include <cstdlib>

#include "block/controller_state.h"
#include "block/fp_environment.h"
#include "block/holding_call.h"

struct dq_controller {
    block::controller_record record;
};

namespace {

// The state of a fresh load: every field 0.0.
void clear(dq_controller* c)
{
    c->record = block::controller_record{};
}

// The calls' arithmetic in functions of their own, so that all of it stays
// between the entry's mode switch and its restore (block/fp_environment.h).
BLOCK_FP_BOUNDARY void step_instance(dq_controller* c, double sim_time, double time_step, const double* inputs,
                                     double* outputs)
{
    block::guarded_step(c->record, sim_time, time_step, inputs, outputs);
}

// Calls first..n-1, the first of them one that needs the guard; the
// holding calls that do not need it go as they would outside it.
BLOCK_FP_BOUNDARY void run_instance(dq_controller* c, size_t first, size_t n, const double* sim_time,
                                    const double* time_step, const double* inputs, double* outputs)
{
    size_t k = first;
    while (k < n) {
        block::guarded_step(c->record, sim_time[k], time_step[k], inputs + k * DQ_INPUT_SLOTS,
                            outputs + k * DQ_OUTPUT_SLOTS);
        k = block::hold_without_fp_environment(c->record, k + 1, n, sim_time, time_step, outputs);
    }
}

// A call that the holding call without the guard does not take.
DQ_BLOCK_NOINLINE void guarded_call(dq_controller* c, double sim_time, double time_step, const double* inputs,
                                    double* outputs)
{
    const block::fp_caller_state caller = block::enter_block_fp_environment();
    step_instance(c, sim_time, time_step, inputs, outputs);
    block::leave_block_fp_environment(caller);
}

}  // namespace

extern "C" {

dq_controller* dq_controller_create(void)
{
    // calloc: no C++ runtime in the library.
    return static_cast<dq_controller*>(std::calloc(1, sizeof(dq_controller)));
}

void dq_controller_reset(dq_controller* c)
{
    clear(c);
}

// Most holding calls need no floating-point guard (block/holding_call.h);
// the others, and every update, run inside it.
void dq_controller_step(dq_controller* c, double sim_time, double time_step, const double* inputs, double* outputs)
{
    if (block::hold_without_fp_environment(c->record, sim_time, time_step, outputs)) {
        return;
    }
    guarded_call(c, sim_time, time_step, inputs, outputs);
}

// The holding calls without the guard until the first call that needs it;
// from there on all in the guard, which is entered once.
void dq_controller_run(dq_controller* c, size_t n, const double* sim_time, const double* time_step,
                       const double* inputs, double* outputs)
{
    const size_t k = block::hold_without_fp_environment(c->record, 0, n, sim_time, time_step, outputs);
    if (k == n) {
        return;
    }
    const block::fp_caller_state caller = block::enter_block_fp_environment();
    run_instance(c, k, n, sim_time, time_step, inputs, outputs);
    block::leave_block_fp_environment(caller);
}

void dq_controller_destroy(dq_controller* c)
{
    std::free(c);
}

const char* dq_controller_version(void)
{
    return DQ_CONTROLLER_VERSION;
}

}  // extern "C"
