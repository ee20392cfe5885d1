// One FMI 3.0 instance of the FMU binary, driven as an importer drives it,
// with every message the FMU logs recorded.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "closed_loop.h"
#include "fmu_compare.h"
#include "fmu/variables.h"
#include "fmu_library.h"
#include "importer_log.h"

namespace fmu_test {

// Loaded once on first use and shared by the sessions, as for FMI 2.0.
inline const fmi3_library& fmi3_binary()
{
    static const fmi3_library library(DQ_FMU3_BINARY);
    return library;
}

using log_record = importer_log<fmi3Status>;

// FMI 3.0 passes a finished text, not a format with arguments, so it is recorded unchanged, even
// with a % in it.
inline void record_message(fmi3InstanceEnvironment environment, fmi3Status status, fmi3String category,
                           fmi3String message)
{
    static_cast<log_record*>(environment)->record(status, category, message);
}

// Computed at compile time by the same function that the description test uses for the
// instantiationToken attribute.
inline constexpr fmu::token_text FMI3_TOKEN = fmu::instantiation_token(3);

// Slot k of an input row belongs to the first input value reference plus k. Because the order is
// the same, a row can be passed to SetFloat64 without rearranging it.
inline std::array<fmi3ValueReference, DQ_INPUT_SLOTS> input_value_references()
{
    std::array<fmi3ValueReference, DQ_INPUT_SLOTS> vrs{};
    for (int slot = 0; slot < DQ_INPUT_SLOTS; ++slot) {
        vrs[static_cast<std::size_t>(slot)] = fmu::FIRST_INPUT_VALUE_REFERENCE + static_cast<fmi3ValueReference>(slot);
    }
    return vrs;
}

// Sized by the value slots, so the array matches value_row and leaves out the spare output slots.
inline std::array<fmi3ValueReference, DQ_OUTPUT_VALUE_SLOTS> output_value_references()
{
    std::array<fmi3ValueReference, DQ_OUTPUT_VALUE_SLOTS> vrs{};
    for (int slot = 0; slot < DQ_OUTPUT_VALUE_SLOTS; ++slot) {
        vrs[static_cast<std::size_t>(slot)] =
            fmu::FIRST_OUTPUT_VALUE_REFERENCE + static_cast<fmi3ValueReference>(slot);
    }
    return vrs;
}

// Owns one instance and offers the same operations as the FMI 2.0 session under the same names,
// with the two status constants, so the shared cases can be written once as templates. The log is
// declared before the instance and so outlives it.
class fmi3_session {
public:
    static constexpr fmi3Status STATUS_OK = fmi3OK;
    static constexpr fmi3Status STATUS_ERROR = fmi3Error;

    fmi3_session()
        : f_(*fmi3_binary()),
          instance_(f_.InstantiateCoSimulation("fmi3 test", FMI3_TOKEN.text, nullptr, fmi3False, fmi3False, fmi3False,
                                               fmi3False, nullptr, 0, &log, record_message, nullptr))
    {
        // Nothing has to be freed on this path: the destructor does not run for an object whose
        // constructor throws.
        if (instance_ == nullptr) {
            throw std::runtime_error("fmi3InstantiateCoSimulation failed");
        }
    }
    // Two owners would free the same instance twice, and the FMU would go on logging to the first
    // one's log.
    fmi3_session(const fmi3_session&) = delete;
    fmi3_session& operator=(const fmi3_session&) = delete;
    ~fmi3_session() { f_.FreeInstance(instance_); }

    fmi3Instance instance() const { return instance_; }
    fmi3Instance handle() const { return instance_; }  // for the cases both versions run (session_cases.h)
    const fmi3_functions& f() const { return f_; }

    // Instantiated -> Step Mode.
    void start(double start_time = 0.0)
    {
        // FMI 3.0 has no separate set-up call: the start time is given on entering initialization.
        // The tolerance and the stop time are flagged as undefined, so their zeros have no
        // meaning.
        ASSERT_EQ(f_.EnterInitializationMode(instance_, fmi3False, 0.0, start_time, fmi3False, 0.0), fmi3OK);
        ASSERT_EQ(f_.ExitInitializationMode(instance_), fmi3OK);
    }

    // The moves through the state machine, one at a time (the start time 0).
    fmi3Status enter_initialization()
    {
        return f_.EnterInitializationMode(instance_, fmi3False, 0.0, 0.0, fmi3False, 0.0);
    }
    fmi3Status exit_initialization() { return f_.ExitInitializationMode(instance_); }
    fmi3Status terminate() { return f_.Terminate(instance_); }

    fmi3Status set_inputs(const input_row& in)
    {
        const auto vrs = input_value_references();
        // Both counts are passed, of references and of values; they are equal because every
        // variable is a scalar.
        return f_.SetFloat64(instance_, vrs.data(), vrs.size(), in.data(), in.size());
    }

    fmi3Status step(double t, double h)
    {
        // The flags start at true and the time at 0, the opposite of what is expected, so an
        // output argument the FMU leaves unwritten fails the checks below.
        fmi3Boolean event = fmi3True, terminate = fmi3True, early = fmi3True;
        fmi3Float64 last = 0.0;
        const fmi3Status status = f_.DoStep(instance_, t, h, fmi3True, &event, &terminate, &early, &last);
        // The outputs are examined only after a successful step. For a refused one the status goes
        // back to the caller, which may be expecting it.
        if (status == fmi3OK) {
            EXPECT_FALSE(event);
            EXPECT_FALSE(terminate);
            EXPECT_FALSE(early);
            // Exact equality: the FMU must report the sum of the two doubles it was given, with no
            // tolerance.
            EXPECT_EQ(last, t + h);
        }
        return status;
    }

    // Sets the call's inputs and steps over it.
    void call(const block_call& c)
    {
        // If the inputs are refused, the ASSERT returns before the step, so no step is made with
        // the previous inputs.
        ASSERT_EQ(set_inputs(c.inputs), fmi3OK);
        ASSERT_EQ(step(c.sim_time, c.time_step), fmi3OK);
    }

    value_row outputs()
    {
        const auto vrs = output_value_references();
        value_row values{};
        EXPECT_EQ(f_.GetFloat64(instance_, vrs.data(), vrs.size(), values.data(), values.size()), fmi3OK);
        return values;
    }

    double value(fmi3ValueReference vr)
    {
        double v = -1.0;
        EXPECT_EQ(f_.GetFloat64(instance_, &vr, 1, &v, 1), fmi3OK);
        return v;
    }

    // The serialised form of the instance's state now.
    std::vector<fmi3Byte> snapshot()
    {
        // Taken, measured, serialized and freed in this order: the size is asked for this very
        // state, and the state must exist until its bytes are written.
        fmi3FMUState state = nullptr;
        size_t size = 0;
        EXPECT_EQ(f_.GetFMUState(instance_, &state), fmi3OK);
        EXPECT_EQ(f_.SerializedFMUStateSize(instance_, state, &size), fmi3OK);
        std::vector<fmi3Byte> bytes(size);
        EXPECT_EQ(f_.SerializeFMUState(instance_, state, bytes.data(), bytes.size()), fmi3OK);
        EXPECT_EQ(f_.FreeFMUState(instance_, &state), fmi3OK);
        return bytes;
    }

    log_record log;

private:
    const fmi3_functions& f_;
    fmi3Instance instance_;
};

}  // namespace fmu_test
