// The FMU binaries in every floating-point mode an importer may have set
// (tools/fp_modes/fp_modes.h): each DoStep gives dq_controller's bits of the
// default mode and leaves the importer's mode and sticky flags as they were,
// as simuser and dq_controller do (tests/fp_environment_test.cpp).
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "fmi2_session.h"
#include "fmi3_session.h"
#include "session_cases.h"
#include "tools/fp_modes/fp_modes.h"

namespace fmu_test {
namespace {

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double SUBNORMAL = 1e-310;
constexpr double SMALLEST_SUBNORMAL = std::numeric_limits<double>::denorm_min();

// The steps that raise exceptions (a DC link of 0, NaN and infinite
// currents) and those that flush-to-zero and denormals-are-zero change
// (subnormal currents and DC link).
trajectory exceptional_steps()
{
    return {{0.0, 1e-4, 2e-4, 3e-4, 4e-4, 5e-4, 6e-4, 7e-4},
            {input_row{0.0, 10.0, -5.0, -5.0}, {-0.0, 10.0, -5.0, -5.0}, {600.0, NOT_A_NUMBER, 1.0, 2.0},
             {600.0, 1.0, INF, 2.0}, {600.0, SUBNORMAL, -2 * SUBNORMAL, SUBNORMAL},
             {600.0, SMALLEST_SUBNORMAL, 0.0, -SMALLEST_SUBNORMAL}, {SUBNORMAL, SUBNORMAL, SUBNORMAL, -SUBNORMAL},
             {600.0, 0.0, 0.0, 0.0}}};
}

// What the importer found after its steps in one mode.
struct importer_check {
    unsigned long steps = 0;
    std::string first_change;  // empty while every step left the importer's state alone
    bool all_ok = true;        // every DoStep returned OK

    void record(const fp_modes::fp_state& set, const fp_modes::fp_state& found, bool ok)
    {
        ++steps;
        all_ok = all_ok && ok;
        if (found != set && first_change.empty()) {
            first_change = "step " + std::to_string(steps) + ": set " + fp_modes::describe(set) + ", found " +
                           fp_modes::describe(found);
        }
    }
};

struct fmi3_step {
    const fmi3_functions* f;
    fmi3Instance instance;
    block_call call;
    fmi3Status status;
};

void forward_fmi3_step(void* context)
{
    fmi3_step* s = static_cast<fmi3_step*>(context);
    fmi3Boolean event = fmi3False, terminate = fmi3False, early = fmi3False;
    fmi3Float64 last = 0.0;
    s->status = s->f->DoStep(s->instance, s->call.sim_time, s->call.time_step, fmi3True, &event, &terminate, &early,
                             &last);
}

struct fmi2_step {
    const fmi2_functions* f;
    fmi2Component component;
    block_call call;
    fmi2Status status;
};

void forward_fmi2_step(void* context)
{
    fmi2_step* s = static_cast<fmi2_step*>(context);
    s->status = s->f->DoStep(s->component, s->call.sim_time, s->call.time_step, fmi2True);
}

// The outputs of every step of t on a new FMI 3.0 instance, each DoStep in mode m.
std::vector<value_row> run_fmi3(const trajectory& t, const fp_modes::mode& m, importer_check& check)
{
    fmi3_session s;
    s.start();
    const fp_modes::fp_state host = fp_modes::read_state();
    std::vector<value_row> rows;
    for (std::size_t k = 0; k < t.steps(); ++k) {
        fmi3_step step{&s.f(), s.instance(), t.call(k), fmi3Error};
        EXPECT_EQ(s.set_inputs(step.call.inputs), fmi3OK);
        const fp_modes::fp_state set = fp_modes::with_flags(m.state, fp_modes::pattern_for_call(k));
        const fp_modes::fp_state found = fp_modes::call_in_mode(set, host, forward_fmi3_step, &step);
        check.record(set, found, step.status == fmi3OK);
        rows.push_back(s.outputs());
    }
    return rows;
}

// The same on a new FMI 2.0 instance.
std::vector<value_row> run_fmi2(const trajectory& t, const fp_modes::mode& m, importer_check& check)
{
    fmi2_session s;
    s.start();
    fmi2ValueReference vrs[DQ_INPUT_SLOTS];
    for (int slot = 0; slot < DQ_INPUT_SLOTS; ++slot) {
        vrs[slot] = fmu::FIRST_INPUT_VALUE_REFERENCE + static_cast<fmi2ValueReference>(slot);
    }
    const fp_modes::fp_state host = fp_modes::read_state();
    std::vector<value_row> rows;
    for (std::size_t k = 0; k < t.steps(); ++k) {
        fmi2_step step{&s.f(), s.component(), t.call(k), fmi2Error};
        EXPECT_EQ(s.f().SetReal(s.component(), vrs, DQ_INPUT_SLOTS, step.call.inputs.data()), fmi2OK);
        const fp_modes::fp_state set = fp_modes::with_flags(m.state, fp_modes::pattern_for_call(k));
        const fp_modes::fp_state found = fp_modes::call_in_mode(set, host, forward_fmi2_step, &step);
        check.record(set, found, step.status == fmi2OK);
        rows.push_back(s.outputs());
    }
    return rows;
}

template <typename Run>
void check_every_mode(Run run)
{
    std::vector<std::string> unsupported;
    const std::vector<fp_modes::mode> modes = fp_modes::host_modes(unsupported);
    for (const trajectory& t : {standard_trajectory(), exceptional_steps()}) {
        const std::vector<output_row> expected = controller_outputs(t);
        for (const fp_modes::mode& m : modes) {
            SCOPED_TRACE("mode " + m.name + ", " + std::to_string(t.steps()) + " steps");
            importer_check check;
            EXPECT_EQ(first_difference(run(t, m, check), expected), "");
            EXPECT_TRUE(check.all_ok);
            EXPECT_EQ(check.first_change, "");
        }
    }
}

TEST(Fmi3FpModes, EveryModeGivesTheDefaultBitsAndLeavesTheImportersStateAlone)
{
    check_every_mode(run_fmi3);
}

TEST(Fmi2FpModes, EveryModeGivesTheDefaultBitsAndLeavesTheImportersStateAlone)
{
    check_every_mode(run_fmi2);
}

}  // namespace
}  // namespace fmu_test
