// Current references as a fixed function of simulation time.
//
//   sim_time < 0.2          id 1, iq 3
//   0.2 <= sim_time < 0.5   id 5, iq 7
//   otherwise (NaN too)     id 0, iq 10
#pragma once

namespace block {

constexpr double FIRST_BREAKPOINT = 0.2;   // [s]
constexpr double SECOND_BREAKPOINT = 0.5;  // [s]

constexpr double STAGE1_ID_REF = 1.0;  // [A]
constexpr double STAGE1_IQ_REF = 3.0;  // [A]
constexpr double STAGE2_ID_REF = 5.0;  // [A]
constexpr double STAGE2_IQ_REF = 7.0;  // [A]
constexpr double STAGE3_ID_REF = 0.0;  // [A]
constexpr double STAGE3_IQ_REF = 10.0; // [A]

struct current_references {
    double id_ref;  // [A]
    double iq_ref;  // [A]
};

inline current_references select_current_references(double sim_time)
{
    if (sim_time < FIRST_BREAKPOINT) {
        return {STAGE1_ID_REF, STAGE1_IQ_REF};
    }
    if (sim_time < SECOND_BREAKPOINT) {
        return {STAGE2_ID_REF, STAGE2_IQ_REF};
    }
    return {STAGE3_ID_REF, STAGE3_IQ_REF};  // 0.5 and later, and NaN
}

}  // namespace block
