#include "block/simuser.h"

#include "block/controller_state.h"
#include "block/controller_step.h"

namespace block {
namespace {

// The library's one record: zero-initialised static storage, all fields 0.0
// at load, never reset.
controller_record controller_state;

}  // namespace
}  // namespace block

SIMUSER_LINKAGE SIMUSER_EXPORT void simuser(double sim_time, double time_step, double* inputs, double* outputs)
{
    block::controller_step(block::controller_state, sim_time, time_step, inputs, outputs);
}

#if defined(_WIN32)
// Load, unload and thread notifications: nothing to do, report success.
extern "C" int __stdcall DllMain(void* /*instance*/, unsigned long /*reason*/, void* /*reserved*/)
{
    return 1;
}
#endif
