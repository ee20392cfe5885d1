#include "block/simuser.h"

#include "block/controller_state.h"
#include "block/fp_environment.h"
#include "block/holding_call.h"

namespace block {
namespace {

// The library's one record: zero-initialised static storage, all fields 0.0
// at load, never reset.
controller_record controller_state;

// One call on the record, in a function of its own: every operation of the
// step stays between the entry's mode switch and its restore.
BLOCK_FP_BOUNDARY void step_record(double sim_time, double time_step, double* inputs, double* outputs)
{
    guarded_step(controller_state, sim_time, time_step, inputs, outputs);
}

// A call that the holding call without the guard does not take.
DQ_BLOCK_NOINLINE void guarded_call(double sim_time, double time_step, double* inputs, double* outputs)
{
    const fp_caller_state caller = enter_block_fp_environment();
    step_record(sim_time, time_step, inputs, outputs);
    leave_block_fp_environment(caller);
}

}  // namespace
}  // namespace block

// Most holding calls need no floating-point guard (block/holding_call.h);
// the others, and every update, run inside it.
SIMUSER_LINKAGE SIMUSER_EXPORT void simuser(double sim_time, double time_step, double* inputs, double* outputs)
{
    if (block::hold_without_fp_environment(block::controller_state, sim_time, time_step, outputs)) {
        return;
    }
    block::guarded_call(sim_time, time_step, inputs, outputs);
}

#if defined(_WIN32)
// Load, unload and thread notifications: nothing to do, report success.
extern "C" int __stdcall DllMain(void* /*instance*/, unsigned long /*reason*/, void* /*reserved*/)
{
    return 1;
}
#endif
