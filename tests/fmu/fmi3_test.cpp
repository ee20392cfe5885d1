// The FMI 3.0 binary, loaded by path and called through the FMI functions:
// its steps against dq_controller and the simuser library, its instances,
// its FMU state, and every call it must refuse.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "fmi3_session.h"
#include "session_cases.h"

namespace fmu_test {
namespace {

// The stepping, instance and state tests drive an fmi3_session along a trajectory with run() and
// compare the collected rows with controller_outputs for the same calls, so a single differing bit
// fails them. The refusal tests instead hold tables of small functions, each making one call,
// together with the text the log must then contain; most tables go to expect_rules_hold or
// expect_refused, which make the calls. A session begins Instantiated and has to pass through
// Initialization Mode, by start() or by hand, or be given a saved state, before it can step.
constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
// It serves as a count and as an index: run(s, t, 0, SAVE_AT) makes steps 0 to 1499, so the saved
// time is t.times[1500] and the resumed run begins with step 1500.
constexpr std::size_t SAVE_AT = 1500;  // a step between the two breakpoints

// ---- stepping -----------------------------------------------------------------------

TEST(Fmi3Stepping, EachStepIsOneControllerCallBitForBit)
{
    const trajectory& t = standard_trajectory();
    fmi3_session s;
    // Initialization is done by hand here, not with start(), so that the outputs can be read in
    // both modes. The start time is t.times[0], which the time variable has to report before the
    // first step.
    ASSERT_EQ(s.f().EnterInitializationMode(s.instance(), fmi3False, 0.0, t.times[0], fmi3False, 0.0), fmi3OK);
    // all_zero_bits looks at the bits, so an output of -0.0 fails here although it compares equal
    // to 0.0.
    EXPECT_TRUE(all_zero_bits(s.outputs())) << "outputs in Initialization Mode: those of the state at load";
    ASSERT_EQ(s.f().ExitInitializationMode(s.instance()), fmi3OK);
    EXPECT_TRUE(all_zero_bits(s.outputs())) << "outputs before the first step: those of the state at load";
    EXPECT_BITS_EQ(s.value(fmu::TIME_VALUE_REFERENCE), t.times[0]);

    // One row comes back per step. first_difference compares the number of rows before their
    // values, so a run that stops early is reported too.
    const std::vector<value_row> rows = run(s, t, 0, t.steps());
    EXPECT_EQ(first_difference(rows, controller_outputs(t)), "") << "against dq_controller";
    EXPECT_EQ(first_difference(rows, simuser_outputs(t, DQ_BLOCK_PATH)), "") << "against a fresh simuser load";
    const block_call last = t.call(t.steps() - 1);
    // The time after the last step must be the rounded double sum of its start and its length. The
    // expected value is formed by the same addition, because a time taken from elsewhere could
    // differ in the last bit.
    EXPECT_BITS_EQ(s.value(fmu::TIME_VALUE_REFERENCE), last.sim_time + last.time_step);
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty log.
    EXPECT_TRUE(s.log.messages.empty()) << s.log.messages.front();
}

// Zero and non-finite inputs, zero and long steps, times on the
// breakpoints: the FMU passes them to the controller untouched, NaN
// payloads included.
TEST(Fmi3Stepping, UnusualInputsAndStepsGiveTheControllersBits)
{
    // Equal neighbouring times make a zero step. The row with INF, for example, starts at 3e-4 and
    // steps 0.1997 to 0.2, and the next row makes a zero step at 0.2. The finite rows after it
    // also show whether the FMU keeps the same state from the infinite input as the controller
    // does.
    const trajectory calls{
        {0.0, 1e-4, 1e-4, 2e-4, 3e-4, 0.2, 0.2, 0.2003, 0.5, 0.5001, 0.5002},
        {input_row{600.0, 10.0, -5.0, -5.0}, {600.0, 10.0, -5.0, -5.0}, {0.0, 10.0, -5.0, -5.0},
         {-0.0, 1.0, 2.0, -3.0}, {INF, 1.0, 2.0, -3.0}, {600.0, 0.0, 0.0, 0.0}, {600.0, 1e300, -1e300, 0.0},
         {600.0, 4.0, -2.0, -2.0}, {600.0, NOT_A_NUMBER, 0.0, 0.0}, {NOT_A_NUMBER, 1.0, 1.0, 1.0},
         {600.0, 0.0, 0.0, 0.0}}};
    // The steps are the differences of the times: 1e-4, 0, 1e-4, 1e-4, 0.1997, 0, 3e-4, ...
    fmi3_session s;
    s.start();
    const std::vector<value_row> rows = run(s, calls, 0, calls.steps());
    EXPECT_EQ(first_difference(rows, controller_outputs(calls)), "");
}

// ---- instances ----------------------------------------------------------------------

TEST(Fmi3Instances, InterleavedInstancesAreIndependent)
{
    const trajectory& a = standard_trajectory();
    const trajectory b = other_trajectory();  // another DC link, the phases rotated
    // Both instances live at once in one process, so any controller state they shared would show.
    // The two trajectories have to differ, since with equal inputs a mix-up between the instances
    // could give the right outputs.
    fmi3_session first, second;
    first.start();
    second.start();
    expect_independent(first, a, second, b);
}

// Steps to the middle of the trajectory first, so that there is state to clear, then resets and
// repeats the whole run from step 0. Anything left over from the first 1500 steps would show as a
// difference from a controller that starts afresh.
TEST(Fmi3Instances, ResetReturnsToTheStateAtLoad)
{
    const trajectory& t = standard_trajectory();
    fmi3_session s;
    s.start();
    run(s, t, 0, SAVE_AT);
    ASSERT_EQ(s.f().Reset(s.instance()), fmi3OK);
    // The refused step is the evidence of the mode, as DoStep is allowed in Step Mode only. The
    // initialization that follows also shows that this refusal leaves the instance usable.
    EXPECT_EQ(s.step(0.0, 1e-4), fmi3Error) << "after fmi3Reset the instance is Instantiated";

    ASSERT_EQ(s.f().EnterInitializationMode(s.instance(), fmi3False, 0.0, 0.0, fmi3False, 0.0), fmi3OK);
    EXPECT_TRUE(all_zero_bits(s.outputs()));
    // The inputs have to go back as well: without that, the value set for step 1499 would still be
    // read here. The check waits for Initialization Mode because GetFloat64 is refused while
    // Instantiated.
    EXPECT_BITS_EQ(s.value(fmu::FIRST_INPUT_VALUE_REFERENCE), fmu::INPUT_START);
    ASSERT_EQ(s.f().ExitInitializationMode(s.instance()), fmi3OK);
    EXPECT_EQ(first_difference(run(s, t, 0, t.steps()), controller_outputs(t)), "");
}

// ---- FMU state ----------------------------------------------------------------------

TEST(Fmi3State, SetStateResumesFromTheSavedPoint)
{
    const trajectory& t = standard_trajectory();
    fmi3_session s;
    s.start();
    run(s, t, 0, SAVE_AT);
    // The handle has to start as null: GetFMUState then creates a state, while a handle that is
    // not null is taken as a state to refill, as the end of this test checks.
    fmi3FMUState saved = nullptr;
    ASSERT_EQ(s.f().GetFMUState(s.instance(), &saved), fmi3OK);
    // The instance runs on past the saved point and is then terminated, so SetFMUState has to
    // bring back the controller's state, the time and the mode. If the mode stayed Terminated, the
    // repeated steps would be refused.
    const std::vector<value_row> first = run(s, t, SAVE_AT, t.steps());
    ASSERT_EQ(s.f().Terminate(s.instance()), fmi3OK);

    ASSERT_EQ(s.f().SetFMUState(s.instance(), saved), fmi3OK);  // back into Step Mode, too
    EXPECT_BITS_EQ(s.value(fmu::TIME_VALUE_REFERENCE), t.times[SAVE_AT]);
    const std::vector<value_row> again = run(s, t, SAVE_AT, t.steps());
    EXPECT_EQ(first_difference(again, tail(controller_outputs(t), SAVE_AT)), "");
    // The first continuation is checked too, which shows that taking a state does not disturb the
    // instance it is taken from.
    EXPECT_EQ(first_difference(first, tail(controller_outputs(t), SAVE_AT)), "");

    // A second copy of the handle is passed so that the original stays available for comparison.
    // Both name one state, so it is freed once, through saved, and reused must not be used
    // afterwards.
    fmi3FMUState reused = saved;
    ASSERT_EQ(s.f().GetFMUState(s.instance(), &reused), fmi3OK);
    EXPECT_EQ(reused, saved) << "a state passed in is refilled, not replaced";
    ASSERT_EQ(s.f().FreeFMUState(s.instance(), &saved), fmi3OK);
    EXPECT_EQ(saved, nullptr);
}

// Takes the state out of one instance as bytes and continues from them in another that was never
// started. Both continuations, from step 1500 to the end, must equal the controller's.
TEST(Fmi3State, SerializedStateResumesInAFreshInstance)
{
    const trajectory& t = standard_trajectory();
    fmi3_session s;
    s.start();
    run(s, t, 0, SAVE_AT);
    // The bytes are taken before the session runs on, and they are a copy of their own, so the
    // later steps of s cannot change what the fresh instance receives.
    const std::vector<fmi3Byte> bytes = s.snapshot();
    EXPECT_EQ(s.snapshot(), bytes) << "the same state serialises to the same bytes";
    const std::vector<value_row> original = run(s, t, SAVE_AT, t.steps());

    fmi3_session fresh;  // Instantiated: the state brings its Step Mode along
    fmi3FMUState state = nullptr;
    ASSERT_EQ(fresh.f().DeserializeFMUState(fresh.instance(), bytes.data(), bytes.size(), &state), fmi3OK);
    ASSERT_EQ(fresh.f().SetFMUState(fresh.instance(), state), fmi3OK);
    // The state is freed before the run, so the instance must have taken over its contents in
    // SetFMUState and may not refer to it while stepping.
    ASSERT_EQ(fresh.f().FreeFMUState(fresh.instance(), &state), fmi3OK);
    EXPECT_EQ(first_difference(run(fresh, t, SAVE_AT, t.steps()), tail(controller_outputs(t), SAVE_AT)), "");
    EXPECT_EQ(first_difference(original, tail(controller_outputs(t), SAVE_AT)), "");
}

// A state of the format's first version, saved by the FMU before the
// record carried the holding call's memo: it reads, serialises back to the
// same bytes and resumes with the controller's bits.
TEST(Fmi3State, AFormatVersion1StateOfTheEarlierReleaseResumes)
{
    const trajectory& t = standard_trajectory();
    const std::vector<unsigned char> old_state = format1_state();
    // Checked first so that a fixture of the wrong length is reported as such and not as a refusal
    // by the FMU.
    ASSERT_EQ(old_state.size(), FORMAT1_STATE_BYTES) << "the fixture";
    fmi3_session fresh;
    fmi3FMUState state = nullptr;
    ASSERT_EQ(fresh.f().DeserializeFMUState(fresh.instance(), old_state.data(), old_state.size(), &state), fmi3OK)
        << fresh.log.last();
    ASSERT_EQ(fresh.f().SetFMUState(fresh.instance(), state), fmi3OK);
    ASSERT_EQ(fresh.f().FreeFMUState(fresh.instance(), &state), fmi3OK);
    // The snapshot has to be taken before the run below, since steps change the state and the
    // bytes would no longer be comparable.
    EXPECT_EQ(fresh.snapshot(), old_state);
    // The fixture was saved after FORMAT1_STATE_STEPS steps of the standard trajectory, so that
    // count is also the index of its time and of the first step to make.
    EXPECT_BITS_EQ(fresh.value(fmu::TIME_VALUE_REFERENCE), t.times[FORMAT1_STATE_STEPS]);
    EXPECT_EQ(first_difference(run(fresh, t, FORMAT1_STATE_STEPS, t.steps()),
                               tail(controller_outputs(t), FORMAT1_STATE_STEPS)),
              "");
}

// Takes a good serialized state and spoils one thing in each case, so that each refusal has a
// single cause. The snapshot at the end must still equal the first one, which shows that no
// refused state reached the instance.
TEST(Fmi3State, MalformedSerializedStatesAreRefused)
{
    fmi3_session s;
    s.start();
    s.call(standard_trajectory().call(0));
    const std::vector<fmi3Byte> good = s.snapshot();
    // Byte offsets into the serialized header. Writing 99 into the single byte at offset 8 must
    // make the version read as 99, so it has to be the low byte of that field; a changed header
    // layout needs these offsets changed with it.
    const std::size_t version_byte = 8, mode_byte = 12;
    struct malformed {
        const char* name;
        std::function<void(std::vector<fmi3Byte>&)> change;
        const char* logged;
    };
    const malformed cases[] = {
        {"one byte short", [](std::vector<fmi3Byte>& b) { b.pop_back(); }, "bytes, not"},
        {"one byte long", [](std::vector<fmi3Byte>& b) { b.push_back(0); }, "bytes, not"},
        {"another format tag", [](std::vector<fmi3Byte>& b) { b[0] = 'X'; }, "not a serialized state"},
        {"another format version", [&](std::vector<fmi3Byte>& b) { b[version_byte] = 99; }, "format 99"},
        {"no state of the state machine", [&](std::vector<fmi3Byte>& b) { b[mode_byte] = 3; },
         "names no state"},
    };
    for (const malformed& m : cases) {
        SCOPED_TRACE(m.name);
        // Each case works on its own copy; otherwise the changes would add up and a later case
        // could be refused for an earlier one's damage.
        std::vector<fmi3Byte> bytes = good;
        m.change(bytes);
        // The handle must still be null after the refusal, so there is nothing to free on this
        // path.
        fmi3FMUState state = nullptr;
        EXPECT_EQ(s.f().DeserializeFMUState(s.instance(), bytes.data(), bytes.size(), &state), fmi3Error);
        EXPECT_EQ(state, nullptr);
        EXPECT_TRUE(s.log.mentions(m.logged)) << (s.log.messages.empty() ? "" : s.log.messages.back());
    }
    EXPECT_EQ(s.snapshot(), good) << "refusals change nothing";
}

// ---- the state machine ------------------------------------------------------------------

const char* state_name(reached state)
{
    // The names stand in the order of the enumerators of reached, whose value is the index,
    // without a range check. A new enumerator needs its name at the same position. These numbers
    // belong to the tests: the mode byte 3 that is refused in a serialized state is not the 3 of
    // Terminated here.
    const char* names[] = {"Instantiated", "Initialization Mode", "Step Mode", "Terminated"};
    return names[static_cast<int>(state)];
}

using fmi3_call = std::function<fmi3Status(const fmi3_functions&, fmi3Instance)>;

// Each rule gives a function, the states in which it is allowed and a call of it. An empty list
// means that it is refused in every state, as for event mode, configuration mode and the
// derivatives. The arguments are otherwise plausible, so that the state is the reason for a
// refusal.
const std::vector<state_rule<fmi3_call>>& state_rules()
{
    // Both lists are static because the lambdas below use them without capturing them, and because
    // the returned table is called long after this function has ended.
    static const auto vrs_in = input_value_references();
    static const auto vrs_out = output_value_references();
    static const std::vector<state_rule<fmi3_call>> rules = {
        {"fmi3EnterInitializationMode", {reached::instantiated},
         [](const fmi3_functions& f, fmi3Instance i) {
             return f.EnterInitializationMode(i, fmi3False, 0.0, 0.0, fmi3False, 0.0);
         }},
        {"fmi3ExitInitializationMode", {reached::initialization},
         [](const fmi3_functions& f, fmi3Instance i) { return f.ExitInitializationMode(i); }},
        {"fmi3DoStep", {reached::stepping},
         [](const fmi3_functions& f, fmi3Instance i) {
             // The four results need real addresses, as DoStep also refuses null ones and the
             // refusal would then say nothing about the state.
             fmi3Boolean a, b, c;
             fmi3Float64 last;
             return f.DoStep(i, 0.1, 1e-4, fmi3True, &a, &b, &c, &last);
         }},
        {"fmi3Terminate", {reached::stepping}, [](const fmi3_functions& f, fmi3Instance i) { return f.Terminate(i); }},
        {"fmi3SetFloat64", {reached::instantiated, reached::initialization, reached::stepping},
         [](const fmi3_functions& f, fmi3Instance i) {
             const double v[DQ_INPUT_SLOTS] = {600.0, 1.0, 2.0, -3.0};
             return f.SetFloat64(i, vrs_in.data(), vrs_in.size(), v, DQ_INPUT_SLOTS);
         }},
        {"fmi3GetFloat64", {reached::initialization, reached::stepping, reached::terminated},
         [](const fmi3_functions& f, fmi3Instance i) {
             double v[DQ_OUTPUT_VALUE_SLOTS];
             // Terminated is in the list, so the last outputs can still be read after the end;
             // Instantiated is not, so no value can be read before initialization begins.
             return f.GetFloat64(i, vrs_out.data(), vrs_out.size(), v, DQ_OUTPUT_VALUE_SLOTS);
         }},
        {"fmi3EnterEventMode", {}, [](const fmi3_functions& f, fmi3Instance i) { return f.EnterEventMode(i); }},
        {"fmi3EnterStepMode", {}, [](const fmi3_functions& f, fmi3Instance i) { return f.EnterStepMode(i); }},
        {"fmi3EnterConfigurationMode", {},
         [](const fmi3_functions& f, fmi3Instance i) { return f.EnterConfigurationMode(i); }},
        {"fmi3ExitConfigurationMode", {},
         [](const fmi3_functions& f, fmi3Instance i) { return f.ExitConfigurationMode(i); }},
        {"fmi3UpdateDiscreteStates", {},
         [](const fmi3_functions& f, fmi3Instance i) {
             fmi3Boolean a, b, c, d, e;
             fmi3Float64 next;
             return f.UpdateDiscreteStates(i, &a, &b, &c, &d, &e, &next);
         }},
        {"fmi3SetTime", {}, [](const fmi3_functions& f, fmi3Instance i) { return f.SetTime(i, 0.1); }},
        {"fmi3GetContinuousStates", {},
         [](const fmi3_functions& f, fmi3Instance i) { return f.GetContinuousStates(i, nullptr, 0); }},
        {"fmi3GetDirectionalDerivative", {},
         [](const fmi3_functions& f, fmi3Instance i) {
             // Value reference 5 is an output and 1 an input, so this asks for a derivative that
             // would make sense if the FMU offered derivatives at all.
             const fmi3ValueReference unknown = 5, known = 1;
             const double seed = 1.0;
             double sensitivity;
             return f.GetDirectionalDerivative(i, &unknown, 1, &known, 1, &seed, 1, &sensitivity, 1);
         }},
        {"fmi3GetOutputDerivatives", {},
         [](const fmi3_functions& f, fmi3Instance i) {
             const fmi3ValueReference vr = 5;
             const fmi3Int32 order = 1;
             double v;
             return f.GetOutputDerivatives(i, &vr, 1, &order, &v, 1);
         }},
        {"fmi3GetIntervalDecimal", {},
         [](const fmi3_functions& f, fmi3Instance i) { return f.GetIntervalDecimal(i, nullptr, 0, nullptr, nullptr); }},
        {"fmi3ActivateModelPartition", {},
         [](const fmi3_functions& f, fmi3Instance i) { return f.ActivateModelPartition(i, 0, 0.1); }},
    };
    return rules;
}

// Checks only the functions that have a row in state_rules, so a function that becomes supported
// needs its states entered there.
TEST(Fmi3StateMachine, CallsOutOfOrderAreRefusedAndChangeNothing)
{
    expect_rules_hold<fmi3_session>(state_rules(), state_name, "not allowed in ");
}

// ---- arguments ---------------------------------------------------------------------------

TEST(Fmi3Arguments, NullPointersAreRefused)
{
    // Static, so that the lambdas can take its address without a capture. Value reference 5 is an
    // output and may be read, which leaves the null pointer as the only thing wrong.
    static const fmi3ValueReference vr = 5;
    std::vector<refused_call<fmi3_call>> cases = {
        {"GetFloat64 without valueReferences",
         [](const fmi3_functions& f, fmi3Instance i) {
             double v;
             return f.GetFloat64(i, nullptr, 1, &v, 1);
         },
         "valueReferences is a null pointer"},
        {"GetFloat64 without values",
         [](const fmi3_functions& f, fmi3Instance i) { return f.GetFloat64(i, &vr, 1, nullptr, 1); },
         "values is a null pointer"},
        {"SetFloat64 without values",
         [](const fmi3_functions& f, fmi3Instance i) {
             const fmi3ValueReference in = 1;
             return f.SetFloat64(i, &in, 1, nullptr, 1);
         },
         "values is a null pointer"},
        {"GetFMUState without FMUState",
         [](const fmi3_functions& f, fmi3Instance i) { return f.GetFMUState(i, nullptr); },
         "FMUState is a null pointer"},
        {"SetFMUState of NULL",
         [](const fmi3_functions& f, fmi3Instance i) { return f.SetFMUState(i, nullptr); }, "not a state of this FMU"},
        {"SerializedFMUStateSize without size",
         [](const fmi3_functions& f, fmi3Instance i) {
             fmi3FMUState state = nullptr;
             f.GetFMUState(i, &state);
             // The status is kept before the state is freed: returning that of FreeFMUState would
             // hide the refusal, and returning at once would leave the state allocated.
             const fmi3Status status = f.SerializedFMUStateSize(i, state, nullptr);
             f.FreeFMUState(i, &state);
             return status;
         },
         "size is a null pointer"},
        {"SerializeFMUState without a buffer",
         [](const fmi3_functions& f, fmi3Instance i) {
             fmi3FMUState state = nullptr;
             size_t size = 0;
             f.GetFMUState(i, &state);
             // The right size is asked for first, so that the missing buffer is the only fault; a
             // wrong size is refused with another message.
             f.SerializedFMUStateSize(i, state, &size);
             const fmi3Status status = f.SerializeFMUState(i, state, nullptr, size);
             f.FreeFMUState(i, &state);
             return status;
         },
         "serializedState is a null pointer"},
        {"DeserializeFMUState without bytes",
         [](const fmi3_functions& f, fmi3Instance i) {
             fmi3FMUState state = nullptr;
             return f.DeserializeFMUState(i, nullptr, 100, &state);
         },
         "serializedState is a null pointer"},
        {"SetDebugLogging without categories",
         [](const fmi3_functions& f, fmi3Instance i) { return f.SetDebugLogging(i, fmi3True, 1, nullptr); },
         "categories is a null pointer"},
    };
    // The names stand in the order of DoStep's last four arguments and serve both as case name and
    // as expected log text. With missing == 2, for example, the third pointer is null and the log
    // must mention earlyReturn.
    const char* step_outputs[] = {"eventHandlingNeeded", "terminateSimulation", "earlyReturn", "lastSuccessfulTime"};
    for (int missing = 0; missing < 4; ++missing) {
        // The lambda captures missing by value because it is called after the loop has ended.
        cases.push_back({step_outputs[missing],
                         [missing](const fmi3_functions& f, fmi3Instance i) {
                             fmi3Boolean a, b, c;
                             fmi3Float64 last;
                             return f.DoStep(i, 0.1, 1e-4, fmi3True, missing == 0 ? nullptr : &a,
                                             missing == 1 ? nullptr : &b, missing == 2 ? nullptr : &c,
                                             missing == 3 ? nullptr : &last);
                         },
                         step_outputs[missing]});
    }
    expect_refused<fmi3_session>(cases);
}

// Calls the function table directly, since a session would bring a valid instance. These instances
// have no logger to report to, so only the returned status is checked. The second half turns to
// wrong states passed to a valid instance.
TEST(Fmi3Arguments, NullAndForeignInstancesAreRefusedWithoutACrash)
{
    const fmi3_functions& f = *fmi3_binary();
    // 64 zeroed words give 512 bytes of readable, aligned memory, so a check that looks at the
    // start of an instance finds no instance there but still reads inside the array.
    std::uint64_t foreign[64] = {};  // not an instance of this FMU
    for (fmi3Instance i : {static_cast<fmi3Instance>(nullptr), static_cast<fmi3Instance>(foreign)}) {
        fmi3Boolean a, b, c;
        fmi3Float64 last = 0.0, v = 0.0;
        const fmi3ValueReference vr = 5;
        fmi3FMUState state = nullptr;
        EXPECT_EQ(f.DoStep(i, 0.0, 1e-4, fmi3True, &a, &b, &c, &last), fmi3Error);
        EXPECT_EQ(f.GetFloat64(i, &vr, 1, &v, 1), fmi3Error);
        EXPECT_EQ(f.SetFloat64(i, &vr, 1, &v, 1), fmi3Error);
        EXPECT_EQ(f.EnterInitializationMode(i, fmi3False, 0.0, 0.0, fmi3False, 0.0), fmi3Error);
        EXPECT_EQ(f.Terminate(i), fmi3Error);
        EXPECT_EQ(f.Reset(i), fmi3Error);
        EXPECT_EQ(f.GetFMUState(i, &state), fmi3Error);
        EXPECT_EQ(f.SetDebugLogging(i, fmi3True, 0, nullptr), fmi3Error);
        EXPECT_EQ(f.EnterEventMode(i), fmi3Error);
        // FreeInstance returns nothing, so the check is simply that the call comes back.
        f.FreeInstance(i);  // ignored
    }
    fmi3_session s;
    fmi3FMUState none = nullptr;
    EXPECT_EQ(s.f().FreeFMUState(s.instance(), &none), fmi3OK) << "freeing no state is nothing to do";
    EXPECT_EQ(s.f().FreeFMUState(s.instance(), nullptr), fmi3OK);
    EXPECT_EQ(s.f().SetFMUState(s.instance(), foreign), fmi3Error);
    // The state is taken while the session is still Instantiated, so saving does not require
    // initialization. The call below frees it, and direct must not be used or freed again.
    fmi3FMUState direct = nullptr;
    ASSERT_EQ(s.f().GetFMUState(s.instance(), &direct), fmi3OK);
    EXPECT_EQ(s.f().FreeFMUState(s.instance(), static_cast<fmi3FMUState*>(direct)), fmi3OK)
        << "the state instead of its address, as fmusim passes it: freed, with a warning";
    EXPECT_TRUE(s.log.mentions("is a state, not the address of one"));
    // The call returns fmi3OK while its log entry carries fmi3Warning. This looks at the newest
    // entry, so it has to stay ahead of the next call that logs.
    EXPECT_EQ(s.log.statuses.back(), fmi3Warning);
    // The same empty request is refused here and accepted after start(), so the state is checked
    // before the shortcut for zero values.
    EXPECT_EQ(s.f().GetFloat64(s.instance(), nullptr, 0, nullptr, 0), fmi3Error) << "not in Instantiated";
    s.start();
    EXPECT_EQ(s.f().GetFloat64(s.instance(), nullptr, 0, nullptr, 0), fmi3OK) << "no values: nothing to do";
}

TEST(Fmi3Arguments, WrongValueReferencesAndArraySizesAreRefused)
{
    const std::vector<refused_call<fmi3_call>> cases = {
        {"GetFloat64 past the last variable",
         [](const fmi3_functions& f, fmi3Instance i) {
             // VALUE_REFERENCE_END is one past the last variable. The expected text fixes it at
             // 19, so the valid references are 0 to 18 and adding a variable changes that text.
             const fmi3ValueReference vr = fmu::VALUE_REFERENCE_END;
             double v;
             return f.GetFloat64(i, &vr, 1, &v, 1);
         },
         "value reference 19 is not a variable"},
        {"GetFloat64 of the largest value reference",
         [](const fmi3_functions& f, fmi3Instance i) {
             // This is the largest 32-bit value, where adding one would wrap to 0, the reference
             // of time. A range check written with such a sum would let it through.
             const fmi3ValueReference vr = 4294967295u;
             double v;
             return f.GetFloat64(i, &vr, 1, &v, 1);
         },
         "value reference 4294967295 is not a variable"},
        {"SetFloat64 of an output",
         [](const fmi3_functions& f, fmi3Instance i) {
             const fmi3ValueReference vr = fmu::FIRST_OUTPUT_VALUE_REFERENCE;
             const double v = 1.0;
             return f.SetFloat64(i, &vr, 1, &v, 1);
         },
         "upper_count_a (value reference 5) is not an input"},
        {"SetFloat64 of time",
         [](const fmi3_functions& f, fmi3Instance i) {
             const fmi3ValueReference vr = fmu::TIME_VALUE_REFERENCE;
             const double v = 1.0;
             return f.SetFloat64(i, &vr, 1, &v, 1);
         },
         "time (value reference 0) is not an input"},
        {"SetFloat64 of an input and a wrong one: neither is set",
         [](const fmi3_functions& f, fmi3Instance i) {
             // The valid reference comes first on purpose: a setter that stored values while still
             // checking would already have written 123.0 when it reached 99. So the whole list has
             // to be checked before anything is set.
             const fmi3ValueReference vrs[] = {fmu::FIRST_INPUT_VALUE_REFERENCE, 99};
             const double v[] = {123.0, 1.0};
             return f.SetFloat64(i, vrs, 2, v, 2);
         },
         "value reference 99 is not a variable"},
        {"GetFloat64 with more values than value references",
         [](const fmi3_functions& f, fmi3Instance i) {
             const fmi3ValueReference vr = 5;
             // The array really has two elements, so the count of 2 describes it truthfully and
             // only the mismatch with the single value reference is wrong.
             double v[2];
             return f.GetFloat64(i, &vr, 1, v, 2);
         },
         "nValues is 2"},
        {"SetFloat64 with fewer values than value references",
         [](const fmi3_functions& f, fmi3Instance i) {
             const fmi3ValueReference vrs[] = {1, 2};
             const double v = 1.0;
             return f.SetFloat64(i, vrs, 2, &v, 1);
         },
         "nValues is 1"},
        {"GetInt32", [](const fmi3_functions& f, fmi3Instance i) {
             // Value reference 1 exists but is a Float64 input, so the refusal is about the type
             // and not about an unknown variable.
             const fmi3ValueReference vr = 1;
             fmi3Int32 v;
             return f.GetInt32(i, &vr, 1, &v, 1);
         },
         "names no Int32 variable"},
        {"SetBoolean", [](const fmi3_functions& f, fmi3Instance i) {
             const fmi3ValueReference vr = 1;
             const fmi3Boolean v = fmi3True;
             return f.SetBoolean(i, &vr, 1, &v, 1);
         },
         "names no Boolean variable"},
        {"GetClock", [](const fmi3_functions& f, fmi3Instance i) {
             const fmi3ValueReference vr = 1;
             fmi3Clock v;
             return f.GetClock(i, &vr, 1, &v);
         },
         "names no Clock variable"},
        {"SerializeFMUState into a buffer of the wrong size",
         [](const fmi3_functions& f, fmi3Instance i) {
             fmi3FMUState state = nullptr;
             size_t size = 0;
             f.GetFMUState(i, &state);
             f.SerializedFMUStateSize(i, state, &size);
             // One byte more than needed, and really allocated: a buffer that is too large is
             // refused as well, because the size has to match exactly.
             std::vector<fmi3Byte> buffer(size + 1);
             const fmi3Status status = f.SerializeFMUState(i, state, buffer.data(), buffer.size());
             f.FreeFMUState(i, &state);
             return status;
         },
         "but a serialized state has"},
        {"SetDebugLogging of an unknown category",
         [](const fmi3_functions& f, fmi3Instance i) {
             const fmi3String category = "logEverything";
             return f.SetDebugLogging(i, fmi3True, 1, &category);
         },
         "unknown log category \"logEverything\""},
    };
    expect_refused<fmi3_session>(cases);

    fmi3_session s;
    s.start();
    const fmi3ValueReference none[1] = {1};
    // The FMU has no Int32 variable for reference 1, but with a count of 0 the reference is not
    // looked at and the null values pointer is accepted.
    EXPECT_EQ(s.f().GetInt32(s.instance(), none, 0, nullptr, 0), fmi3OK) << "no Int32 values: nothing to do";
    const fmi3String category = fmu::LOG_CATEGORY;
    EXPECT_EQ(s.f().SetDebugLogging(s.instance(), fmi3True, 1, &category), fmi3OK);
}

// Each case breaks one condition on the communication point, the step size or their sum. The
// logged text names the argument and its value, so it also tells the cases apart.
TEST(Fmi3Arguments, StepsMustBeFiniteAndNotNegative)
{
    struct bad_step {
        double t, h;
        const char* logged;
    };
    // In the last two pairs both numbers are finite and only the sum is not: 1.5e308 + 1.5e308 is
    // 3e308, above the largest double of about 1.8e308, so it becomes infinite. Checking the
    // arguments one by one would accept them. NaN needs a test of its own, since a comparison such
    // as h < 0 is false for it.
    const bad_step steps[] = {{NOT_A_NUMBER, 1e-4, "currentCommunicationPoint nan"},
                              {INF, 1e-4, "currentCommunicationPoint inf"},
                              {0.1, NOT_A_NUMBER, "communicationStepSize nan"},
                              {0.1, INF, "communicationStepSize inf"},
                              {0.1, -1e-4, "communicationStepSize -0.0001"},
                              {1.5e308, 1.5e308, "ends at no finite time"},
                              {DBL_MAX, DBL_MAX, "ends at no finite time"}};
    std::vector<refused_call<fmi3_call>> cases;
    for (const bad_step& b : steps) {
        // The lambda copies the whole bad_step, as it is called later by expect_refused.
        cases.push_back({b.logged,
                         [b](const fmi3_functions& f, fmi3Instance i) {
                             fmi3Boolean x, y, z;
                             fmi3Float64 last;
                             return f.DoStep(i, b.t, b.h, fmi3True, &x, &y, &z, &last);
                         },
                         b.logged});
    }
    expect_refused<fmi3_session>(cases);
}

// ---- instantiation -------------------------------------------------------------------------

TEST(Fmi3Instantiation, RefusedInstantiationsSayWhy)
{
    const fmi3_functions& f = *fmi3_binary();
    // Made by the same function as this binary's own token but for FMI 2, so it is well formed and
    // differs only in belonging to another binary.
    static constexpr fmu::token_text FMI2_TOKEN = fmu::instantiation_token(2);
    struct attempt {
        const char* name;
        // The log is handed over as the instance environment, which record_message gets back with
        // each message. That is how a reason can be recorded although no instance comes into
        // being.
        std::function<fmi3Instance(log_record&)> instantiate;
        const char* logged;
    };
    const attempt attempts[] = {
        {"no instance name",
         [&](log_record& log) {
             // Logging is switched off in this and the following attempts, yet the reason is
             // expected in the log: a refused instantiation is reported regardless of that flag.
             return f.InstantiateCoSimulation(nullptr, FMI3_TOKEN.text, nullptr, fmi3False, fmi3False, fmi3False,
                                              fmi3False, nullptr, 0, &log, record_message, nullptr);
         },
         "instanceName is a null pointer"},
        {"no token",
         [&](log_record& log) {
             return f.InstantiateCoSimulation("x", nullptr, nullptr, fmi3False, fmi3False, fmi3False, fmi3False,
                                              nullptr, 0, &log, record_message, nullptr);
         },
         "instantiationToken (null) is not this binary's"},
        {"another FMU's token",
         [&](log_record& log) {
             return f.InstantiateCoSimulation("x", FMI2_TOKEN.text, nullptr, fmi3False, fmi3False,
                                              fmi3False, fmi3False, nullptr, 0, &log, record_message, nullptr);
         },
         "is not this binary's"},
        {"event mode",
         [&](log_record& log) {
             // The third flag after the resource path asks for event mode. Name and token are
             // right, so it is the only reason to refuse.
             return f.InstantiateCoSimulation("x", FMI3_TOKEN.text, nullptr, fmi3False, fmi3False, fmi3True,
                                              fmi3False, nullptr, 0, &log, record_message, nullptr);
         },
         "no event mode"},
        {"model exchange",
         [&](log_record& log) {
             return f.InstantiateModelExchange("x", FMI3_TOKEN.text, nullptr, fmi3False, fmi3False, &log,
                                               record_message);
         },
         "co-simulation only"},
        {"scheduled execution",
         [&](log_record& log) {
             return f.InstantiateScheduledExecution("x", FMI3_TOKEN.text, nullptr, fmi3False, fmi3False, &log,
                                                    record_message, nullptr, nullptr, nullptr);
         },
         "co-simulation only"},
    };
    for (const attempt& a : attempts) {
        SCOPED_TRACE(a.name);
        // Each attempt gets an empty log, so a message from an earlier one cannot satisfy the
        // check; two of the attempts expect the same text.
        log_record log;
        EXPECT_EQ(a.instantiate(log), nullptr);
        EXPECT_TRUE(log.mentions(a.logged)) << (log.messages.empty() ? "nothing logged" : log.messages.back());
    }
    // With neither environment nor logger, the refusal has to skip the message and still return
    // null, not call a null function pointer.
    EXPECT_EQ(f.InstantiateCoSimulation("x", "wrong", nullptr, fmi3False, fmi3False, fmi3False, fmi3False, nullptr,
                                        0, nullptr, nullptr, nullptr),
              nullptr)
        << "without a logger: refused all the same";
    EXPECT_STREQ(f.GetVersion(), "3.0");
}

}  // namespace
}  // namespace fmu_test
