#include "block/simuser.h"

#include "block/controller_state.h"
#include "block/reference_schedule.h"
#include "block/vector_layout.h"
#include "control/float_arithmetic.h"
#include "control/frame_transforms.h"
#include "control/pi_regulator.h"
#include "control/sample_period.h"
#include "control/sine_cosine.h"
#include "control/synchronous_angle.h"
#include "modulation/carrier_count_modulator.h"

namespace block {

// Zero-initialised static storage: all fields 0.0 at load.
controller_record controller_state;

namespace {

// One 10 kHz update: measurement, regulation, modulation, in that order.
void control_update(const double* inputs)
{
    controller_record& st = controller_state;

    // measurement stage
    st.theta = control::advance_angle(st.theta);
    const control::sine_cosine sc = control::angle_sine_cosine(st.theta);
    const double s = sc.sin;
    const double c = sc.cos;
    const control::alpha_beta i_ab =
        control::clarke_transform(inputs[IN_CURRENT_A], inputs[IN_CURRENT_B], inputs[IN_CURRENT_C]);
    const control::dq_pair i_dq = control::park_transform(i_ab.alpha, i_ab.beta, s, c);
    st.id_meas = i_dq.d;
    st.iq_meas = i_dq.q;

    // regulation stage
    modulation::voltage_command command;
    command.vd = control::pi_regulate(st.id_ref, st.id_meas, st.id_integral);
    command.vq = control::pi_regulate(st.iq_ref, st.iq_meas, st.iq_integral);

    // modulation stage
    const modulation::modulator_output m =
        modulation::modulate(command, s, c, inputs[IN_DC_LINK_VOLTAGE]);
    st.v_ref_a = m.v_ref.a;
    st.v_ref_b = m.v_ref.b;
    st.v_ref_c = m.v_ref.c;
    st.lower_count_a = m.a.lower;
    st.upper_count_a = m.a.upper;
    st.lower_count_b = m.b.lower;
    st.upper_count_b = m.b.upper;
    st.lower_count_c = m.c.lower;
    st.upper_count_c = m.c.upper;
}

void write_outputs(double* outputs)
{
    const controller_record& st = controller_state;
    outputs[OUT_UPPER_COUNT_A] = st.upper_count_a;
    outputs[OUT_UPPER_COUNT_B] = st.upper_count_b;
    outputs[OUT_UPPER_COUNT_C] = st.upper_count_c;
    outputs[OUT_LOWER_COUNT_A] = st.lower_count_a;
    outputs[OUT_LOWER_COUNT_B] = st.lower_count_b;
    outputs[OUT_LOWER_COUNT_C] = st.lower_count_c;
    outputs[OUT_THETA] = st.theta;
    outputs[OUT_ID_REF] = st.id_ref;
    outputs[OUT_ID_MEAS] = st.id_meas;
    outputs[OUT_IQ_REF] = st.iq_ref;
    outputs[OUT_IQ_MEAS] = st.iq_meas;
    outputs[OUT_V_REF_A] = st.v_ref_a;
    outputs[OUT_V_REF_B] = st.v_ref_b;
    outputs[OUT_V_REF_C] = st.v_ref_c;
    for (int slot = OUT_FIRST_SPARE; slot < OUTPUT_SLOTS; ++slot) {
        outputs[slot] = SPARE_VALUE;
    }
}

}  // namespace
}  // namespace block

SIMUSER_LINKAGE SIMUSER_EXPORT void simuser(double sim_time, double time_step, double* inputs, double* outputs)
{
    using block::controller_state;

    controller_state.sample_accumulator = controller_state.sample_accumulator + time_step;

    const block::current_references refs = block::select_current_references(sim_time);
    controller_state.id_ref = refs.id_ref;
    controller_state.iq_ref = refs.iq_ref;

    // At most one update per call; a NaN accumulator fails the test and holds.
    if (controller_state.sample_accumulator >= control::SAMPLE_PERIOD) {
        block::control_update(inputs);
        controller_state.sample_accumulator = controller_state.sample_accumulator - control::SAMPLE_PERIOD;
    }

    block::write_outputs(outputs);
}

#if defined(_WIN32)
// Load, unload and thread notifications: nothing to do, report success.
extern "C" int __stdcall DllMain(void* /*instance*/, unsigned long /*reason*/, void* /*reserved*/)
{
    return 1;
}
#endif
