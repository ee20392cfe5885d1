// What an FMU instance is, whichever FMI version serves it: one controller
// record, the inputs as the importer last set them, the outputs of the last
// step, the time and the instance's place in the FMI state machine.
//
// This record is the FMU state that fmi3GetFMUState / fmi2GetFMUstate copy
// and that the serialised form carries. Everything here is plain data and
// plain functions: the FMI front-ends (fmi3_functions.cpp,
// fmi2_functions.cpp) own the callbacks, the allocation and the logging.
#pragma once

#include <cstddef>
#include <cstdint>

#include "block/controller_state.h"
#include "dq_block_contract.h"

namespace fmu {

// The states of the FMI state machine that this FMU reaches. Both standards
// name them differently (FMI 3.0: Instantiated, Initialization Mode, Step
// Mode, Terminated; FMI 2.0: instantiated, initializationMode, stepComplete,
// terminated); the front-ends give the names.
enum class mode : std::uint32_t {
    instantiated = 1u,
    initialization = 2u,
    stepping = 4u,
    terminated = 8u,
};
using mode_set = std::uint32_t;  // a bitwise or of modes

constexpr mode_set modes(mode m)
{
    return static_cast<mode_set>(m);
}
template <typename... Rest>
constexpr mode_set modes(mode m, Rest... rest)
{
    return static_cast<mode_set>(m) | modes(rest...);
}
constexpr mode_set EVERY_MODE = modes(mode::instantiated, mode::initialization, mode::stepping, mode::terminated);

struct fmu_state {
    mode current;
    double time;                         // [s] the independent variable
    block::controller_record controller; // the block's record, as in dq_controller
    double inputs[DQ_INPUT_SLOTS];       // as set, read by the next step
    double outputs[DQ_OUTPUT_SLOTS];     // the last step's; before it, those of the state at load
};

// The state at load: Instantiated, time 0, the controller as a fresh
// dq_controller (every field 0.0), inputs at their start values, and the
// outputs that this controller state gives.
void load_state(fmu_state& s);

// A refused call's reason, for the importer's log.
struct problem {
    static constexpr std::size_t CAPACITY = 256;
    char text[CAPACITY] = "";
    void say(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
};

// One variable's value by value reference: time, an input or an output.
bool read_variable(const fmu_state& s, std::uint32_t vr, double& value, problem& why);

// Whether vr names a variable the importer may set (the inputs only).
bool settable(std::uint32_t vr, problem& why);
// Sets an input; vr must have passed settable.
void set_input(fmu_state& s, std::uint32_t vr, double value);

// Whether a step from t over h is one the FMU runs: both finite, h not
// negative, and t + h finite.
bool step_acceptable(double t, double h, problem& why);

// One controller step: sim_time t, time_step h, the latched inputs; the
// outputs become this step's and the time t + h.
void step(fmu_state& s, double t, double h);

// ---- the serialised form ---------------------------------------------------------
// "DQFMUSTA", format version, mode, then the doubles: time, the block's
// fields of the controller record in the record's order (sample_accumulator
// to lower_count_c), inputs, all output slots; every number little-endian,
// whatever the platform, so a state serialised on one platform reads back
// on another. The record's holding-call memo is not serialised (it is no
// part of the block's state, and one read from outside could be false): a
// state read back starts with the memo of a fresh record.
constexpr std::size_t CONTROLLER_FIELDS = 17;
constexpr std::size_t SERIALIZED_DOUBLES = 1 + CONTROLLER_FIELDS + DQ_INPUT_SLOTS + DQ_OUTPUT_SLOTS;
constexpr std::size_t SERIALIZED_HEADER = 8 + 4 + 4;
constexpr std::size_t SERIALIZED_SIZE = SERIALIZED_HEADER + 8 * SERIALIZED_DOUBLES;

void serialize(const fmu_state& s, unsigned char* bytes);
// Refuses a wrong size, another format or version, and an unknown mode.
bool deserialize(const unsigned char* bytes, std::size_t size, fmu_state& s, problem& why);

// "Instantiated, Step Mode" for a mode set, with the names a front-end gives.
struct mode_names {
    const char* instantiated;
    const char* initialization;
    const char* stepping;
    const char* terminated;
};
const char* mode_name(mode m, const mode_names& names);
void describe_modes(mode_set set, const mode_names& names, char* text, std::size_t capacity);

}  // namespace fmu
