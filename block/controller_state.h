// The block's persistent record.
//
// All fields 0.0 at load (the simuser library's one record is zero-initialised
// static storage; no code runs to set it) and never reset by the block. Every
// call works on one record, passed in; calls on one record must not overlap.
//
// Besides the block's own fields the record keeps one memo, the holding
// call's increment (block/holding_call.h): a fact about the accumulator's
// add that the holding call reuses, never part of the block's state. All
// zeros is a true memo, so a zero-initialised record is a fresh load.
#pragma once

#include <cstdint>

namespace block {

// For one time step and a range of accumulators within one binade: what the
// accumulator's add does to their bits (block/holding_call.h).
struct hold_increment {
    std::uint64_t step_bits;  // the time step's bits
    std::uint64_t increment;  // added to the accumulator's bits (modulo 2^64)
    std::uint64_t lowest;     // the lowest accumulator's bits the memo takes
    std::uint64_t span;       // and the highest's, minus lowest
};

struct controller_record {
    // sample gate and reference schedule
    double sample_accumulator;  // [s] host time not yet consumed by updates
    double id_ref;              // [A] d-axis reference, every call
    double iq_ref;              // [A] q-axis reference, every call
    // measurement stage
    double theta;               // [rad] synchronous angle
    double id_meas;             // [A] measured d-axis current
    double iq_meas;             // [A] measured q-axis current
    // regulation stage
    double id_integral;         // [V] d-axis integrator
    double iq_integral;         // [V] q-axis integrator
    // modulation stage; the phase voltages and the counts each in output
    // slot order (a holding call copies them as blocks)
    double v_ref_a;             // [V] phase voltages after the min-max offset
    double v_ref_b;             // [V]
    double v_ref_c;             // [V]
    double upper_count_a;       // [counts] upper band
    double upper_count_b;       // [counts]
    double upper_count_c;       // [counts]
    double lower_count_a;       // [counts] lower band
    double lower_count_b;       // [counts]
    double lower_count_c;       // [counts]
    // the holding call's memo (not the block's state; see above)
    hold_increment hold;
};

}  // namespace block
