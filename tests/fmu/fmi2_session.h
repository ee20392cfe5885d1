// One FMI 2.0 instance of the FMU binary, driven as an importer drives it,
// with its log and the memory it takes from the importer recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "closed_loop.h"
#include "fmu/variables.h"
#include "fmu_compare.h"
#include "fmu_library.h"
#include "importer_log.h"

namespace fmu_test {

// Loaded on the first call and kept for the process, so the sessions of a test share one loaded
// binary. Interleaved instances thus also share whatever static data it has.
inline const fmi2_library& fmi2_binary()
{
    static const fmi2_library library(DQ_FMU2_BINARY);
    return library;
}

using importer2 = importer_log<fmi2Status>;

// The importer's allocator counts what the FMU holds; allocateMemory takes no
// environment, so the count is the process's.
inline long& live_allocations()
{
    // A static inside an inline function is one object for the whole program, so every source file
    // that includes this header counts into the same number.
    static long count = 0;
    return count;
}

inline void* counting_calloc(size_t n, size_t size)
{
    ++live_allocations();
    return std::calloc(n, size);
}

inline void counting_free(void* p)
{
    // Freeing a null pointer returns no allocation; counting it would push the balance below what
    // the FMU holds.
    if (p != nullptr) {
        --live_allocations();
    }
    std::free(p);
}

// FMI 2.0 hands over a printf format and its arguments, so the text is built here before it is
// recorded. Anything beyond 1023 characters is cut off. The environment has to be the importer2
// given in the callbacks.
inline void record_message2(fmi2ComponentEnvironment environment, fmi2String, fmi2Status status,
                            fmi2String category, fmi2String message, ...)
{
    char text[1024];
    va_list args;
    va_start(args, message);
    std::vsnprintf(text, sizeof text, message, args);
    va_end(args);
    static_cast<importer2*>(environment)->record(status, category, text);
}

inline constexpr fmu::token_text FMI2_GUID = fmu::instantiation_token(2);

// Owns one component from construction to destruction. The log is declared before the component,
// so it exists when instantiation logs its first message and still exists when the destructor
// frees the component.
class fmi2_session {
public:
    static constexpr fmi2Status STATUS_OK = fmi2OK;
    static constexpr fmi2Status STATUS_ERROR = fmi2Error;

    fmi2_session()
        : f_(*fmi2_binary()),
          callbacks_{record_message2, counting_calloc, counting_free, nullptr, &log},
          c_(f_.Instantiate("fmi2 test", fmi2CoSimulation, FMI2_GUID.text, nullptr, &callbacks_, fmi2False,
                            fmi2False))
    {
        // A constructor that throws runs no destructor, so FreeInstance is not called for the
        // component that was not made.
        if (c_ == nullptr) {
            throw std::runtime_error("fmi2Instantiate failed: " + log.last());
        }
    }
    // A copy would free the same component twice, and its callbacks would still point at the first
    // session's log.
    fmi2_session(const fmi2_session&) = delete;
    fmi2_session& operator=(const fmi2_session&) = delete;
    ~fmi2_session() { f_.FreeInstance(c_); }

    fmi2Component component() const { return c_; }
    fmi2Component handle() const { return c_; }  // for the cases both versions run (session_cases.h)
    const fmi2_functions& f() const { return f_; }

    // instantiated -> stepComplete.
    void start(double start_time = 0.0)
    {
        // No tolerance and no stop time are defined, so the zeros beside those flags carry no
        // meaning.
        ASSERT_EQ(f_.SetupExperiment(c_, fmi2False, 0.0, start_time, fmi2False, 0.0), fmi2OK);
        ASSERT_EQ(f_.EnterInitializationMode(c_), fmi2OK);
        ASSERT_EQ(f_.ExitInitializationMode(c_), fmi2OK);
    }

    // The moves through the state machine, one at a time.
    fmi2Status enter_initialization() { return f_.EnterInitializationMode(c_); }
    fmi2Status exit_initialization() { return f_.ExitInitializationMode(c_); }
    fmi2Status terminate() { return f_.Terminate(c_); }

    void call(const block_call& c)
    {
        fmi2ValueReference vrs[DQ_INPUT_SLOTS];
        for (int slot = 0; slot < DQ_INPUT_SLOTS; ++slot) {
            vrs[slot] = fmu::FIRST_INPUT_VALUE_REFERENCE + static_cast<fmi2ValueReference>(slot);
        }
        // Inputs go in before the step, which computes with the values last set.
        ASSERT_EQ(f_.SetReal(c_, vrs, DQ_INPUT_SLOTS, c.inputs.data()), fmi2OK);
        ASSERT_EQ(f_.DoStep(c_, c.sim_time, c.time_step, fmi2True), fmi2OK);
    }

    value_row outputs()
    {
        // Covers the value slots only; the spare output slots have no value reference.
        fmi2ValueReference vrs[DQ_OUTPUT_VALUE_SLOTS];
        for (int slot = 0; slot < DQ_OUTPUT_VALUE_SLOTS; ++slot) {
            vrs[slot] = fmu::FIRST_OUTPUT_VALUE_REFERENCE + static_cast<fmi2ValueReference>(slot);
        }
        value_row values{};
        EXPECT_EQ(f_.GetReal(c_, vrs, DQ_OUTPUT_VALUE_SLOTS, values.data()), fmi2OK);
        return values;
    }

    double value(fmi2ValueReference vr)
    {
        double v = -1.0;
        EXPECT_EQ(f_.GetReal(c_, &vr, 1, &v), fmi2OK);
        return v;
    }

    // Leaves no state behind: the one it takes is freed once its bytes are copied out. It uses
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    std::vector<fmi2Byte> snapshot()
    {
        fmi2FMUstate state = nullptr;
        size_t size = 0;
        EXPECT_EQ(f_.GetFMUstate(c_, &state), fmi2OK);
        EXPECT_EQ(f_.SerializedFMUstateSize(c_, state, &size), fmi2OK);
        std::vector<fmi2Byte> bytes(size);
        EXPECT_EQ(f_.SerializeFMUstate(c_, state, bytes.data(), bytes.size()), fmi2OK);
        EXPECT_EQ(f_.FreeFMUstate(c_, &state), fmi2OK);
        return bytes;
    }

    importer2 log;

private:
    const fmi2_functions& f_;
    // Instantiate gets the address of this struct, so it is a member and lives as long as the
    // component.
    fmi2CallbackFunctions callbacks_;
    fmi2Component c_;
};

}  // namespace fmu_test
