#include "block/simuser.h"

#include "block/controller_state.h"
#include "block/controller_step.h"
#include "block/fp_environment.h"

namespace block {
namespace {

// The library's one record: zero-initialised static storage, all fields 0.0
// at load, never reset.
controller_record controller_state;

// One call on the record, in a function of its own: every operation of the
// step stays between the entry's mode switch and its restore.
BLOCK_FP_BOUNDARY void step_record(double sim_time, double time_step, double* inputs, double* outputs)
{
    controller_step(controller_state, sim_time, time_step, inputs, outputs);
}

}  // namespace
}  // namespace block

SIMUSER_LINKAGE SIMUSER_EXPORT void simuser(double sim_time, double time_step, double* inputs, double* outputs)
{
    const block::fp_caller_state caller = block::enter_block_fp_environment();
    block::step_record(sim_time, time_step, inputs, outputs);
    block::leave_block_fp_environment(caller);
}

#if defined(_WIN32)
// Load, unload and thread notifications: nothing to do, report success.
extern "C" int __stdcall DllMain(void* /*instance*/, unsigned long /*reason*/, void* /*reserved*/)
{
    return 1;
}
#endif
