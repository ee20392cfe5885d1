// One host call of the block on a record passed in: the sample gate, the
// reference schedule, the 10 kHz update and the output vector.
//
// The simuser export runs it on the library's one static record; the
// re-entrant dq_controller API on each instance's own. Every stage is inlined
// into the update, so that its values stay in registers. The update and its
// outputs are one out-of-line function that a call reaches by a tail call:
// a holding call is a leaf that touches nothing but the accumulator, the
// references and the outputs, and saves no registers.
#pragma once

#include <cstddef>
#include <cstring>

#include "block/controller_state.h"
#include "block/reference_schedule.h"
#include "control/float_arithmetic.h"
#include "control/frame_transforms.h"
#include "control/pi_regulator.h"
#include "control/sample_period.h"
#include "control/sine_cosine.h"
#include "control/synchronous_angle.h"
#include "dq_block_contract.h"
#include "modulation/carrier_count_modulator.h"

#if defined(_MSC_VER)
#define DQ_BLOCK_NOINLINE __declspec(noinline)
#else
#define DQ_BLOCK_NOINLINE __attribute__((noinline))
#endif

namespace block {

constexpr double SPARE_VALUE = 0.0;  // output slots 14..22
constexpr double SPARE_OUTPUTS[DQ_OUTPUT_SLOTS - DQ_OUT_FIRST_SPARE] = {
    SPARE_VALUE, SPARE_VALUE, SPARE_VALUE, SPARE_VALUE, SPARE_VALUE,
    SPARE_VALUE, SPARE_VALUE, SPARE_VALUE, SPARE_VALUE};
constexpr std::size_t HELD_COUNTS = 6;    // output slots 0..5, upper_count_a .. lower_count_c in the record
constexpr std::size_t HELD_VOLTAGES = 3;  // output slots 11..13, v_ref_a .. v_ref_c in the record

// The blocks that a holding call copies lie in the record in slot order.
static_assert(offsetof(controller_record, upper_count_b) - offsetof(controller_record, upper_count_a) == sizeof(double) &&
                  offsetof(controller_record, upper_count_c) - offsetof(controller_record, upper_count_b) == sizeof(double) &&
                  offsetof(controller_record, lower_count_a) - offsetof(controller_record, upper_count_c) == sizeof(double) &&
                  offsetof(controller_record, lower_count_b) - offsetof(controller_record, lower_count_a) == sizeof(double) &&
                  offsetof(controller_record, lower_count_c) - offsetof(controller_record, lower_count_b) == sizeof(double),
              "the counts must lie in the record in slot order");
static_assert(offsetof(controller_record, v_ref_b) - offsetof(controller_record, v_ref_a) == sizeof(double) &&
                  offsetof(controller_record, v_ref_c) - offsetof(controller_record, v_ref_b) == sizeof(double),
              "the phase voltages must lie in the record in slot order");

// One 10 kHz update of st: measurement, regulation, modulation, in that
// order; then the accumulator gives up one sample period.
inline void control_update(controller_record& st, const double* inputs)
{
    // measurement stage
    st.theta = control::advance_angle(st.theta);
    const control::sine_cosine sc = control::angle_sine_cosine(st.theta);
    const control::alpha_beta i_ab =
        control::clarke_transform(inputs[DQ_IN_IA], inputs[DQ_IN_IB], inputs[DQ_IN_IC]);
    const control::dq_pair i_dq = control::park_transform(i_ab.alpha, i_ab.beta, sc.sin, sc.cos);
    st.id_meas = i_dq.d;
    st.iq_meas = i_dq.q;

    // regulation stage
    modulation::voltage_command command;
    command.vd = control::pi_regulate(st.id_ref, st.id_meas, st.id_integral);
    command.vq = control::pi_regulate(st.iq_ref, st.iq_meas, st.iq_integral);

    // modulation stage
    const modulation::modulator_output m = modulation::modulate(command, sc.sin, sc.cos, inputs[DQ_IN_VDC]);
    st.v_ref_a = m.v_ref.a;
    st.v_ref_b = m.v_ref.b;
    st.v_ref_c = m.v_ref.c;
    st.lower_count_a = m.a.lower;
    st.upper_count_a = m.a.upper;
    st.lower_count_b = m.b.lower;
    st.upper_count_b = m.b.upper;
    st.lower_count_c = m.c.lower;
    st.upper_count_c = m.c.upper;

    st.sample_accumulator = st.sample_accumulator - control::SAMPLE_PERIOD;
}

// Output slots 0..22 from st: the held values, the references, 0.0 beyond.
inline void write_outputs(const controller_record& st, double* outputs)
{
    outputs[DQ_OUT_UPPER_COUNT_A] = st.upper_count_a;
    outputs[DQ_OUT_UPPER_COUNT_B] = st.upper_count_b;
    outputs[DQ_OUT_UPPER_COUNT_C] = st.upper_count_c;
    outputs[DQ_OUT_LOWER_COUNT_A] = st.lower_count_a;
    outputs[DQ_OUT_LOWER_COUNT_B] = st.lower_count_b;
    outputs[DQ_OUT_LOWER_COUNT_C] = st.lower_count_c;
    outputs[DQ_OUT_THETA] = st.theta;
    outputs[DQ_OUT_ID_REF] = st.id_ref;
    outputs[DQ_OUT_ID_MEAS] = st.id_meas;
    outputs[DQ_OUT_IQ_REF] = st.iq_ref;
    outputs[DQ_OUT_IQ_MEAS] = st.iq_meas;
    outputs[DQ_OUT_V_REF_A] = st.v_ref_a;
    outputs[DQ_OUT_V_REF_B] = st.v_ref_b;
    outputs[DQ_OUT_V_REF_C] = st.v_ref_c;
    for (int slot = DQ_OUT_FIRST_SPARE; slot < DQ_OUTPUT_SLOTS; ++slot) {
        outputs[slot] = SPARE_VALUE;
    }
}

// A holding call's outputs, with the references refs of this call: the six
// counts and the three phase voltages are copied as blocks (the record keeps
// them in slot order, and no store of this call wrote them), the spare slots
// from a block of SPARE_VALUE.
inline void write_held_outputs(const controller_record& st, const current_references& refs,
                               double* __restrict outputs)
{
    std::memcpy(outputs + DQ_OUT_UPPER_COUNT_A, &st.upper_count_a, HELD_COUNTS * sizeof(double));
    outputs[DQ_OUT_THETA] = st.theta;
    outputs[DQ_OUT_ID_REF] = refs.id_ref;
    outputs[DQ_OUT_ID_MEAS] = st.id_meas;
    outputs[DQ_OUT_IQ_REF] = refs.iq_ref;
    outputs[DQ_OUT_IQ_MEAS] = st.iq_meas;
    std::memcpy(outputs + DQ_OUT_V_REF_A, &st.v_ref_a, HELD_VOLTAGES * sizeof(double));
    std::memcpy(outputs + DQ_OUT_FIRST_SPARE, SPARE_OUTPUTS, sizeof SPARE_OUTPUTS);
}

// An updating call's update and outputs. The vectors are the host's own and
// overlap neither each other nor the record (restrict), so the outputs are
// written from the update's registers.
DQ_BLOCK_NOINLINE inline void update_and_write_outputs(controller_record& st, const double* __restrict inputs,
                                                       double* __restrict outputs)
{
    control_update(st, inputs);
    write_outputs(st, outputs);
}

// One host call on st:
//   1. accumulator += time_step
//   2. references from sim_time (every call; the update below uses them)
//   3. if accumulator >= SAMPLE_PERIOD: one update (at most one per call; a
//      NaN accumulator fails the test and holds)
//   4. output slots 0..22
inline void controller_step(controller_record& st, double sim_time, double time_step, const double* inputs,
                            double* outputs)
{
    st.sample_accumulator = st.sample_accumulator + time_step;

    const current_references refs = select_current_references(sim_time);
    st.id_ref = refs.id_ref;
    st.iq_ref = refs.iq_ref;

    if (st.sample_accumulator >= control::SAMPLE_PERIOD) {
        update_and_write_outputs(st, inputs, outputs);
        return;
    }
    write_held_outputs(st, refs, outputs);
}

}  // namespace block
