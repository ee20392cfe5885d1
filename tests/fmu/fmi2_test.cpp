// The FMI 2.0 binary, loaded by path and called through the FMI functions:
// its steps against dq_controller and the simuser library, its instances
// and their memory, its FMU state, its status queries and every call it
// must refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "fmi2_session.h"
#include "session_cases.h"

namespace fmu_test {
namespace {

// For the step size that must be refused. A NaN compares false with everything, so a plain test
// for a negative step would let it through.
constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
// The step at which states are saved and the reset is made. It must stay below the number of
// steps: of about 3,700, some 2,200 remain to show whether a resumed run still agrees.
constexpr std::size_t SAVE_AT = 1500;

// Reads the outputs before the first step as well, in both states that allow it. Then it compares
// the whole run with two references that start afresh, so a state carried wrongly from one step to
// the next shows up as a first difference.
TEST(Fmi2Stepping, EachStepIsOneControllerCallBitForBit)
{
    const trajectory& t = standard_trajectory();
    fmi2_session s;
    ASSERT_EQ(s.f().SetupExperiment(s.component(), fmi2False, 0.0, t.times[0], fmi2False, 0.0), fmi2OK);
    ASSERT_EQ(s.f().EnterInitializationMode(s.component()), fmi2OK);
    EXPECT_TRUE(all_zero_bits(s.outputs())) << "outputs in initializationMode: those of the state at load";
    ASSERT_EQ(s.f().ExitInitializationMode(s.component()), fmi2OK);
    EXPECT_TRUE(all_zero_bits(s.outputs()));

    // One run serves both comparisons; an empty string from first_difference means that no row
    // differs.
    const std::vector<value_row> rows = run(s, t, 0, t.steps());
    EXPECT_EQ(first_difference(rows, controller_outputs(t)), "") << "against dq_controller";
    EXPECT_EQ(first_difference(rows, simuser_outputs(t, DQ_BLOCK_PATH)), "") << "against a fresh simuser load";
    // An accepted call logs nothing, so any message in a run of good calls is a failure, even if
    // each status was OK.
    EXPECT_TRUE(s.log.messages.empty()) << s.log.last();
}

// The second instance first runs 1,500 steps of its own trajectory and is then reset. Anything the
// reset left behind would carry over into the interleaved comparison that follows.
TEST(Fmi2Instances, InterleavedInstancesAreIndependentAndResetReturnsToTheStateAtLoad)
{
    const trajectory& a = standard_trajectory();
    const trajectory b = other_trajectory();
    fmi2_session first, second;
    first.start();
    second.start();
    run(second, b, 0, SAVE_AT);
    ASSERT_EQ(second.f().Reset(second.component()), fmi2OK);
    // The step's arguments are valid, so the state is the only reason to refuse it. The start()
    // after it passes only if the reset really led back to instantiated.
    EXPECT_EQ(second.f().DoStep(second.component(), 0.0, 1e-4, fmi2True), fmi2Error) << "instantiated after reset";
    second.start();
    expect_independent(first, a, second, b);
}

TEST(Fmi2Instances, FreeReturnsEveryAllocationToTheImporter)
{
    // A difference against this count is tested, not zero, because the counter belongs to the
    // process and other sessions may have used it.
    const long before = live_allocations();
    {
        // The inner scope ends the session, and with it the component, before the count is
        // compared.
        fmi2_session s;
        s.start();
        s.call(standard_trajectory().call(0));
        fmi2FMUstate state = nullptr;
        ASSERT_EQ(s.f().GetFMUstate(s.component(), &state), fmi2OK);
        EXPECT_GT(live_allocations(), before);
        ASSERT_EQ(s.f().FreeFMUstate(s.component(), &state), fmi2OK);
        EXPECT_EQ(state, nullptr);
        // The state instead of its address, as fmusim passes it: freed, with a warning.
        ASSERT_EQ(s.f().GetFMUstate(s.component(), &state), fmi2OK);
        // The FMU receives the state itself here and cannot clear the caller's variable. The
        // pointer is stale after this call and must not be used again.
        EXPECT_EQ(s.f().FreeFMUstate(s.component(), static_cast<fmi2FMUstate*>(state)), fmi2OK);
        EXPECT_TRUE(s.log.mentions("is a state, not the address of one")) << s.log.last();
        EXPECT_EQ(s.log.statuses.back(), fmi2Warning);
    }
    // Equal counts mean that the instance, the state freed by address and the state freed directly
    // have all gone back through freeMemory.
    EXPECT_EQ(live_allocations(), before);
}

// The FMI 3.0 binary's state of format version 1 from the earlier release
// (the serialised form is one for both versions).
TEST(Fmi2State, AFormatVersion1StateOfTheEarlierReleaseResumes)
{
    const trajectory& t = standard_trajectory();
    const std::vector<unsigned char> old_state = format1_state();
    // Checked first, so that a damaged fixture is not reported as a fault of the deserialization.
    ASSERT_EQ(old_state.size(), FORMAT1_STATE_BYTES) << "the fixture";
    fmi2_session fresh;
    fmi2FMUstate state = nullptr;
    ASSERT_EQ(fresh.f().DeSerializeFMUstate(fresh.component(), reinterpret_cast<const fmi2Byte*>(old_state.data()),
                                            old_state.size(), &state),
              fmi2OK)
        << fresh.log.last();
    // The session was never started: setting the state also moves it from instantiated to the
    // state in which the bytes were taken, so the run below can step at once.
    ASSERT_EQ(fresh.f().SetFMUstate(fresh.component(), state), fmi2OK);
    ASSERT_EQ(fresh.f().FreeFMUstate(fresh.component(), &state), fmi2OK);
    const std::vector<fmi2Byte> again = fresh.snapshot();
    // Serializing the restored state must give the same bytes again, which shows that no field was
    // dropped or altered on the way in.
    EXPECT_TRUE(again.size() == old_state.size() && std::memcmp(again.data(), old_state.data(), again.size()) == 0);
    // The run begins at the step where the old state was taken. The reference is computed from the
    // start of the trajectory, and tail drops the rows before that step so that both begin alike.
    EXPECT_EQ(first_difference(run(fresh, t, FORMAT1_STATE_STEPS, t.steps()),
                               tail(controller_outputs(t), FORMAT1_STATE_STEPS)),
              "");
}

// A state holds memory from its instance's importer: another instance
// (another importer, perhaps) must not hand it to its own freeMemory.
TEST(Fmi2State, AStateIsFreedOnlyThroughItsOwnInstance)
{
    // Both sessions use the same counter, so an allocation freed through either of them would show
    // in the count.
    fmi2_session owner;
    fmi2_session other;
    owner.start();
    other.start();
    owner.call(standard_trajectory().call(0));
    fmi2FMUstate state = nullptr;
    ASSERT_EQ(owner.f().GetFMUstate(owner.component(), &state), fmi2OK);
    const long held = live_allocations();
    // A copy of the pointer, to show that the refused call did not clear the caller's variable.
    const fmi2FMUstate taken = state;

    EXPECT_EQ(other.f().FreeFMUstate(other.component(), &state), fmi2Error);
    EXPECT_TRUE(other.log.mentions("was made by another instance")) << other.log.last();
    EXPECT_EQ(state, taken) << "the caller's pointer is kept";
    // The same mistake in the form that is accepted with a warning from the owner. From another
    // instance it must remain an error, so ownership is checked in both forms.
    EXPECT_EQ(other.f().FreeFMUstate(other.component(), static_cast<fmi2FMUstate*>(state)), fmi2Error)
        << "the state itself in place of its address";
    EXPECT_EQ(live_allocations(), held) << "nothing freed";

    ASSERT_EQ(owner.f().FreeFMUstate(owner.component(), &state), fmi2OK);
    EXPECT_EQ(state, nullptr);
    // A state is exactly one allocation: the count falls by one, and the owner's own memory stays
    // held.
    EXPECT_EQ(live_allocations(), held - 1);
}

// Saves one point of the run in two ways, as a state pointer and as bytes. Each is resumed
// separately and must give the reference's rows from step 1,500 on.
TEST(Fmi2State, GetSetAndSerializedStatesResume)
{
    const trajectory& t = standard_trajectory();
    fmi2_session s;
    s.start();
    run(s, t, 0, SAVE_AT);
    fmi2FMUstate saved = nullptr;
    ASSERT_EQ(s.f().GetFMUstate(s.component(), &saved), fmi2OK);
    // Taken at the same point as the saved state and before the run goes on, so both forms
    // describe step 1,500.
    const std::vector<fmi2Byte> bytes = s.snapshot();
    run(s, t, SAVE_AT, t.steps());
    // Terminated on purpose: setting the saved state must bring back the state machine along with
    // the controller, or the steps after it would be refused.
    ASSERT_EQ(s.f().Terminate(s.component()), fmi2OK);

    ASSERT_EQ(s.f().SetFMUstate(s.component(), saved), fmi2OK);
    EXPECT_EQ(first_difference(run(s, t, SAVE_AT, t.steps()), tail(controller_outputs(t), SAVE_AT)), "");
    ASSERT_EQ(s.f().FreeFMUstate(s.component(), &saved), fmi2OK);

    // A new instance that has only the bytes, as after a restart of the importer. It is not
    // started before the state is set.
    fmi2_session fresh;
    fmi2FMUstate state = nullptr;
    ASSERT_EQ(fresh.f().DeSerializeFMUstate(fresh.component(), bytes.data(), bytes.size(), &state), fmi2OK);
    ASSERT_EQ(fresh.f().SetFMUstate(fresh.component(), state), fmi2OK);
    ASSERT_EQ(fresh.f().FreeFMUstate(fresh.component(), &state), fmi2OK);
    EXPECT_EQ(first_difference(run(fresh, t, SAVE_AT, t.steps()), tail(controller_outputs(t), SAVE_AT)), "");

    // One byte short is the smallest truncation, which only an exact comparison of the size
    // detects.
    std::vector<fmi2Byte> truncated = bytes;
    truncated.pop_back();
    EXPECT_EQ(fresh.f().DeSerializeFMUstate(fresh.component(), truncated.data(), truncated.size(), &state),
              fmi2Error);
    EXPECT_TRUE(fresh.log.mentions("bytes, not")) << fresh.log.last();
}

// ---- the state machine ------------------------------------------------------------------

const char* state_name(reached state)
{
    // Indexed by the enumerator's value, so the order must follow that of reached; a state added
    // there needs its name here.
    const char* names[] = {"instantiated", "initializationMode", "stepComplete", "terminated"};
    return names[static_cast<int>(state)];
}

using fmi2_call = std::function<fmi2Status(const fmi2_functions&, fmi2Component)>;

// Each rule holds a function, the states that allow it and a call to try. An empty list of states
// means that the function is refused in every state, as for the step cancellation and the
// derivatives, which this FMU does not offer.
const std::vector<state_rule<fmi2_call>>& state_rules()
{
    static const std::vector<state_rule<fmi2_call>> rules = {
        {"fmi2SetupExperiment", {reached::instantiated},
         [](const fmi2_functions& f, fmi2Component c) {
             return f.SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0);
         }},
        {"fmi2EnterInitializationMode", {reached::instantiated},
         [](const fmi2_functions& f, fmi2Component c) { return f.EnterInitializationMode(c); }},
        {"fmi2ExitInitializationMode", {reached::initialization},
         [](const fmi2_functions& f, fmi2Component c) { return f.ExitInitializationMode(c); }},
        {"fmi2DoStep", {reached::stepping},
         [](const fmi2_functions& f, fmi2Component c) { return f.DoStep(c, 0.1, 1e-4, fmi2True); }},
        {"fmi2Terminate", {reached::stepping}, [](const fmi2_functions& f, fmi2Component c) { return f.Terminate(c); }},
        {"fmi2SetReal", {reached::instantiated, reached::initialization, reached::stepping},
         [](const fmi2_functions& f, fmi2Component c) {
             const fmi2ValueReference vr = fmu::FIRST_INPUT_VALUE_REFERENCE;
             const double v = 600.0;
             return f.SetReal(c, &vr, 1, &v);
         }},
        {"fmi2GetReal", {reached::initialization, reached::stepping, reached::terminated},
         [](const fmi2_functions& f, fmi2Component c) {
             const fmi2ValueReference vr = fmu::FIRST_OUTPUT_VALUE_REFERENCE;
             double v;
             return f.GetReal(c, &vr, 1, &v);
         }},
        {"fmi2GetRealStatus", {reached::stepping, reached::terminated},
         [](const fmi2_functions& f, fmi2Component c) {
             double v;
             return f.GetRealStatus(c, fmi2LastSuccessfulTime, &v);
         }},
        {"fmi2CancelStep", {}, [](const fmi2_functions& f, fmi2Component c) { return f.CancelStep(c); }},
        {"fmi2SetRealInputDerivatives", {},
         [](const fmi2_functions& f, fmi2Component c) {
             const fmi2ValueReference vr = 1;
             const fmi2Integer order = 1;
             const double v = 0.0;
             return f.SetRealInputDerivatives(c, &vr, 1, &order, &v);
         }},
        {"fmi2GetRealOutputDerivatives", {},
         [](const fmi2_functions& f, fmi2Component c) {
             // Value reference 5 is the first output, so the call names a real output and is
             // refused for the function itself, not for an unknown variable.
             const fmi2ValueReference vr = 5;
             const fmi2Integer order = 1;
             double v;
             return f.GetRealOutputDerivatives(c, &vr, 1, &order, &v);
         }},
        {"fmi2GetDirectionalDerivative", {},
         [](const fmi2_functions& f, fmi2Component c) {
             const fmi2ValueReference unknown = 5, known = 1;
             const double seed = 1.0;
             double sensitivity;
             return f.GetDirectionalDerivative(c, &unknown, 1, &known, 1, &seed, &sensitivity);
         }},
    };
    return rules;
}

// The rules are data for the cases shared by both FMI versions; only the calls, the state names
// and the wording of the refusal are given here.
TEST(Fmi2StateMachine, CallsOutOfOrderAreRefusedAndChangeNothing)
{
    expect_rules_hold<fmi2_session>(state_rules(), state_name, "not allowed in state ");
}

// ---- arguments, status, instantiation -----------------------------------------------------------

TEST(Fmi2Arguments, WrongPointersValueReferencesAndStepsAreRefused)
{
    // Each case gives a call and a part of the message it must log, so a call refused for another
    // reason does not pass. In the last DoStep case the time and the step are each finite, but
    // their sum, 3e308, is beyond the largest double, about 1.8e308, and becomes infinite.
    const std::vector<refused_call<fmi2_call>> cases = {
        {"GetReal without values",
         [](const fmi2_functions& f, fmi2Component c) {
             const fmi2ValueReference vr = 5;
             return f.GetReal(c, &vr, 1, nullptr);
         },
         "value is a null pointer"},
        {"SetReal without value references",
         [](const fmi2_functions& f, fmi2Component c) {
             const double v = 1.0;
             return f.SetReal(c, nullptr, 1, &v);
         },
         "vr is a null pointer"},
        {"GetReal past the last variable",
         [](const fmi2_functions& f, fmi2Component c) {
             // The first number past the variables, here 19, tests the exact upper bound of the
             // range.
             const fmi2ValueReference vr = fmu::VALUE_REFERENCE_END;
             double v;
             return f.GetReal(c, &vr, 1, &v);
         },
         "value reference 19 is not a variable"},
        {"SetReal of an output and an input: neither is set",
         [](const fmi2_functions& f, fmi2Component c) {
             // The valid input comes first, so an implementation that writes while it checks would
             // already have set it when it reaches the output.
             const fmi2ValueReference vrs[] = {fmu::FIRST_INPUT_VALUE_REFERENCE, fmu::FIRST_OUTPUT_VALUE_REFERENCE};
             const double v[] = {1.0, 2.0};
             return f.SetReal(c, vrs, 2, v);
         },
         "upper_count_a (value reference 5) is not an input"},
        {"GetInteger", [](const fmi2_functions& f, fmi2Component c) {
             const fmi2ValueReference vr = 1;
             fmi2Integer v;
             return f.GetInteger(c, &vr, 1, &v);
         },
         "names no Integer variable"},
        {"SetString", [](const fmi2_functions& f, fmi2Component c) {
             const fmi2ValueReference vr = 1;
             const fmi2String v = "x";
             return f.SetString(c, &vr, 1, &v);
         },
         "names no String variable"},
        {"DoStep with a NaN step",
         [](const fmi2_functions& f, fmi2Component c) { return f.DoStep(c, 0.1, NOT_A_NUMBER, fmi2True); },
         "communicationStepSize nan"},
        {"DoStep with a negative step",
         [](const fmi2_functions& f, fmi2Component c) { return f.DoStep(c, 0.1, -1e-4, fmi2True); },
         "communicationStepSize -0.0001"},
        {"DoStep that ends at no finite time",
         [](const fmi2_functions& f, fmi2Component c) { return f.DoStep(c, 1.5e308, 1.5e308, fmi2True); },
         "ends at no finite time"},
        {"GetFMUstate without FMUstate",
         [](const fmi2_functions& f, fmi2Component c) { return f.GetFMUstate(c, nullptr); },
         "FMUstate is a null pointer"},
        {"SetFMUstate of a foreign pointer",
         [](const fmi2_functions& f, fmi2Component c) {
             // Real, zeroed memory that no GetFMUstate returned, so a check that looks at the
             // contents has something to read and must still refuse it.
             static std::uint64_t foreign[64] = {};
             return f.SetFMUstate(c, foreign);
         },
         "not a state of this FMU"},
        {"SerializeFMUstate into a buffer of the wrong size",
         [](const fmi2_functions& f, fmi2Component c) {
             fmi2FMUstate state = nullptr;
             size_t size = 0;
             f.GetFMUstate(c, &state);
             f.SerializedFMUstateSize(c, state, &size);
             // One byte less than the FMU asked for.
             std::vector<fmi2Byte> buffer(size - 1);
             // The status is kept until the state is freed, so the refused call leaves no
             // allocation behind and the caller still sees its result.
             const fmi2Status status = f.SerializeFMUstate(c, state, buffer.data(), buffer.size());
             f.FreeFMUstate(c, &state);
             return status;
         },
         "but a serialized state has"},
        {"SetDebugLogging of an unknown category, with a % in its name",
         [](const fmi2_functions& f, fmi2Component c) {
             // The name comes back in a message that the logger treats as a printf format. The
             // expected text has the %s unchanged, so the FMU must not let a caller's string act
             // as a format, which would read an argument that was not passed.
             const fmi2String category = "log%s";
             return f.SetDebugLogging(c, fmi2True, 1, &category);
         },
         "unknown log category \"log%s\""},
    };
    expect_refused<fmi2_session>(cases);

    const fmi2_functions& f = *fmi2_binary();
    double v = 0.0;
    const fmi2ValueReference vr = 5;
    // With no component there is no logger to call, so only the status can be checked.
    // FreeInstance returns nothing; for it the check is that the process goes on.
    EXPECT_EQ(f.GetReal(nullptr, &vr, 1, &v), fmi2Error);
    EXPECT_EQ(f.DoStep(nullptr, 0.0, 1e-4, fmi2True), fmi2Error);
    EXPECT_EQ(f.Reset(nullptr), fmi2Error);
    f.FreeInstance(nullptr);
}

TEST(Fmi2Status, OnlyTheLastSuccessfulTimeAndTerminatedAreAvailable)
{
    const trajectory& t = standard_trajectory();
    fmi2_session s;
    s.start();
    s.call(t.call(0));
    // Starts at a value the FMU cannot report here, so a call that returns OK without writing is
    // noticed. The boolean below starts at true for the same reason.
    double time = -1.0;
    EXPECT_EQ(s.f().GetRealStatus(s.component(), fmi2LastSuccessfulTime, &time), fmi2OK);
    // Written as the sum of the start and the step, not as times[1]: in floating point, t0 + (t1 -
    // t0) can differ from t1 in the last bit, and the comparison is exact.
    EXPECT_EQ(time, t.times[0] + (t.times[1] - t.times[0]));
    fmi2Boolean terminated = fmi2True;
    EXPECT_EQ(s.f().GetBooleanStatus(s.component(), fmi2Terminated, &terminated), fmi2OK);
    EXPECT_EQ(terminated, fmi2False);
    fmi2Status step_status;
    fmi2Integer integer;
    fmi2String text;
    // Discard means that the status is not available, which is different from an error. The
    // variables above have no initial value and are not read afterwards.
    EXPECT_EQ(s.f().GetStatus(s.component(), fmi2DoStepStatus, &step_status), fmi2Discard) << "never pending";
    EXPECT_EQ(s.f().GetIntegerStatus(s.component(), fmi2LastSuccessfulTime, &integer), fmi2Discard);
    EXPECT_EQ(s.f().GetStringStatus(s.component(), fmi2PendingStatus, &text), fmi2Discard);
    // A null pointer is an error even for the one real status that is available.
    EXPECT_EQ(s.f().GetRealStatus(s.component(), fmi2LastSuccessfulTime, nullptr), fmi2Error);
}

TEST(Fmi2Instantiation, RefusedInstantiationsSayWhy)
{
    const fmi2_functions& f = *fmi2_binary();
    // The other version's token is well formed but belongs to another binary, so the guid has to
    // be compared and not just checked for presence. It is static because the table keeps a
    // pointer to its text.
    static constexpr fmu::token_text FMI3_TOKEN = fmu::instantiation_token(3);
    // With allocator false both memory callbacks are null, while the logger stays in place to
    // receive the reason.
    struct attempt {
        const char* name;
        fmi2String instance_name;
        fmi2Type type;
        fmi2String guid;
        bool allocator;
        const char* logged;
    };
    const attempt attempts[] = {
        {"no instance name", nullptr, fmi2CoSimulation, FMI2_GUID.text, true, "instanceName is a null pointer"},
        {"an empty instance name", "", fmi2CoSimulation, FMI2_GUID.text, true, "or empty"},
        {"model exchange", "x", fmi2ModelExchange, FMI2_GUID.text, true, "co-simulation only"},
        {"another FMU's guid", "x", fmi2CoSimulation, FMI3_TOKEN.text, true, "is not this binary's"},
        {"no guid", "x", fmi2CoSimulation, nullptr, true, "fmuGUID (null)"},
        {"no allocator", "x", fmi2CoSimulation, FMI2_GUID.text, false, "allocateMemory"},
    };
    for (const attempt& a : attempts) {
        SCOPED_TRACE(a.name);
        // A new log for each attempt, so a message from an earlier one cannot satisfy the check.
        importer2 log;
        const fmi2CallbackFunctions callbacks{record_message2, a.allocator ? counting_calloc : nullptr,
                                              a.allocator ? counting_free : nullptr, nullptr, &log};
        EXPECT_EQ(f.Instantiate(a.instance_name, a.type, a.guid, nullptr, &callbacks, fmi2False, fmi2False), nullptr);
        EXPECT_TRUE(log.mentions(a.logged)) << log.last();
    }
    // Without callbacks there is no logger either, so the null result is all that can be checked.
    EXPECT_EQ(f.Instantiate("x", fmi2CoSimulation, FMI2_GUID.text, nullptr, nullptr, fmi2False, fmi2False), nullptr)
        << "no callbacks at all";
    // The version and the types platform are asked of the binary itself and need no instance.
    EXPECT_STREQ(f.GetVersion(), "2.0");
    EXPECT_STREQ(f.GetTypesPlatform(), "default");
}

}  // namespace
}  // namespace fmu_test
