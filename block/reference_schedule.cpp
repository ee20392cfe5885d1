/*
 * Maps simulation time to one of three constant reference pairs, keeping no state.
 */
#include "block/reference_schedule.h"

namespace block {

current_references select_current_references(double sim_time)
{
    if (sim_time < FIRST_BREAKPOINT) {
        return {STAGE1_ID_REF, STAGE1_IQ_REF};
    }
    // Times below 0.2 have already returned, so 0.3 gives 5 and 7.
    if (sim_time < SECOND_BREAKPOINT) {
        return {STAGE2_ID_REF, STAGE2_IQ_REF};
    }
    return {STAGE3_ID_REF, STAGE3_IQ_REF};  // 0.5 and later, and NaN
}

}  // namespace block
