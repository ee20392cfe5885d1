// The FMU's identity and variables, taken from the contract header.
//
// Both FMUs (FMI 2.0 and 3.0) have the same variables with the same value
// references:
//   0                     time, the independent variable [s]
//   1 + input slot        the inputs, one per input slot (vdc, ia, ib, ic)
//   1 + 4 + output slot   the outputs, one per value slot of the output
//                         vector (slots 0..13; the spare slots 14..22 are
//                         always 0.0 and are left out)
// Names, units and descriptions are those of DQ_INPUT_SLOT_TABLE and
// DQ_OUTPUT_SLOT_TABLE. The binaries and the generator of the model
// descriptions both read this table, so the two cannot disagree; the
// instantiation token is a hash of it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dq_block_contract.h"

#ifndef DQ_FMU_VERSION
#error "DQ_FMU_VERSION (the project's version) must be defined by the build"
#endif

namespace fmu {

// The model identifier: the name of the binary inside the FMU.
constexpr const char* MODEL_IDENTIFIER = "dq_current_block";
constexpr const char* VERSION = DQ_FMU_VERSION;

enum class causality { independent, input, output };

struct variable {
    std::uint32_t value_reference;
    causality role;
    int slot;  // input or output slot; -1 for time
    const char* name;
    const char* unit;
    const char* description;
};

constexpr std::uint32_t TIME_VALUE_REFERENCE = 0;
constexpr std::uint32_t FIRST_INPUT_VALUE_REFERENCE = 1;
constexpr std::uint32_t FIRST_OUTPUT_VALUE_REFERENCE = FIRST_INPUT_VALUE_REFERENCE + DQ_INPUT_SLOTS;
constexpr std::uint32_t VALUE_REFERENCE_END = FIRST_OUTPUT_VALUE_REFERENCE + DQ_OUTPUT_VALUE_SLOTS;

// The log categories: refused calls (wrong state, value reference, array
// size or pointer), and calls the FMU carries out although an argument is
// not as the standard has it. Both are logged whatever the debug logging is
// set to; the FMU logs nothing else.
constexpr const char* LOG_CATEGORY = "logStatusError";
constexpr const char* LOG_CATEGORY_DESCRIPTION =
    "calls the FMU refuses: out of order in the FMI state machine, unknown or read-only value references, "
    "wrong array sizes, null pointers";
constexpr const char* WARNING_CATEGORY = "logStatusWarning";
constexpr const char* WARNING_CATEGORY_DESCRIPTION =
    "calls the FMU carries out although an argument is not as the standard has it (a state passed to "
    "fmi3FreeFMUState / fmi2FreeFMUstate instead of its address)";

// Every input holds this value from the instantiation until the importer sets it.
constexpr double INPUT_START = 0.0;

constexpr const char* TIME_NAME = "time";
constexpr const char* TIME_UNIT = "s";
constexpr const char* TIME_DESCRIPTION =
    "simulation time: the communication point the last step ended at (the start time before the first step)";

#define DQ_FMU_INPUT_VARIABLE(slot, name, unit, description) \
    {FIRST_INPUT_VALUE_REFERENCE + static_cast<std::uint32_t>(slot), causality::input, slot, name, unit, description},
#define DQ_FMU_OUTPUT_VARIABLE(slot, name, unit, description) \
    {FIRST_OUTPUT_VALUE_REFERENCE + static_cast<std::uint32_t>(slot), causality::output, slot, name, unit, description},

// In value-reference order, which is also the order of the model description.
constexpr variable VARIABLES[] = {
    {TIME_VALUE_REFERENCE, causality::independent, -1, TIME_NAME, TIME_UNIT, TIME_DESCRIPTION},
    DQ_INPUT_SLOT_TABLE(DQ_FMU_INPUT_VARIABLE)
    DQ_OUTPUT_SLOT_TABLE(DQ_FMU_OUTPUT_VARIABLE)
};

#undef DQ_FMU_INPUT_VARIABLE
#undef DQ_FMU_OUTPUT_VARIABLE

constexpr std::size_t VARIABLE_COUNT = sizeof(VARIABLES) / sizeof(VARIABLES[0]);

// The tables list every slot once, in slot order: VARIABLES[vr] has value reference vr.
constexpr bool table_in_slot_order()
{
    for (std::size_t i = 0; i < VARIABLE_COUNT; ++i) {
        if (VARIABLES[i].value_reference != i) {
            return false;
        }
    }
    return true;
}
static_assert(VARIABLE_COUNT == VALUE_REFERENCE_END, "one variable per input slot and per output value slot");
static_assert(table_in_slot_order(), "the slot tables must list the slots in order");

// The variable with value reference vr, or nullptr.
constexpr const variable* find_variable(std::uint32_t vr)
{
    return vr < VARIABLE_COUNT ? &VARIABLES[vr] : nullptr;
}

// ---- instantiation token: a hash of everything above -------------------------

constexpr std::uint64_t FNV_OFFSET = 14695981039346656037ULL;
constexpr std::uint64_t FNV_PRIME = 1099511628211ULL;
constexpr std::uint64_t SECOND_HASH_SEED = 0x9e3779b97f4a7c15ULL;  // any constant unlike FNV_OFFSET
constexpr unsigned char FIELD_SEPARATOR = 0xff;                     // not in any UTF-8 text

constexpr std::uint64_t hash_byte(std::uint64_t h, unsigned char byte)
{
    return (h ^ byte) * FNV_PRIME;
}

constexpr std::uint64_t hash_text(std::uint64_t h, const char* text)
{
    for (const char* p = text; *p != '\0'; ++p) {
        h = hash_byte(h, static_cast<unsigned char>(*p));
    }
    return hash_byte(h, FIELD_SEPARATOR);
}

constexpr std::uint64_t hash_description(std::uint64_t seed, int fmi_major_version)
{
    std::uint64_t h = hash_byte(seed, static_cast<unsigned char>(fmi_major_version));
    h = hash_text(h, MODEL_IDENTIFIER);
    h = hash_text(h, VERSION);
    for (const variable& v : VARIABLES) {
        h = hash_byte(h, static_cast<unsigned char>(v.value_reference));
        h = hash_byte(h, static_cast<unsigned char>(v.role));
        h = hash_text(h, v.name);
        h = hash_text(h, v.unit);
        h = hash_text(h, v.description);
    }
    return h;
}

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}": 128 bits in the form of a GUID,
// which FMI 2.0 importers expect of the guid attribute.
struct token_text {
    char text[39];
};

constexpr token_text instantiation_token(int fmi_major_version)
{
    const std::uint64_t halves[2] = {hash_description(FNV_OFFSET, fmi_major_version),
                                     hash_description(SECOND_HASH_SEED, fmi_major_version)};
    constexpr const char* HEX = "0123456789abcdef";
    token_text t{};
    std::size_t out = 0;
    t.text[out++] = '{';
    for (int nibble = 0; nibble < 32; ++nibble) {
        if (nibble == 8 || nibble == 12 || nibble == 16 || nibble == 20) {
            t.text[out++] = '-';
        }
        const std::uint64_t half = halves[nibble / 16];
        const int shift = 60 - 4 * (nibble % 16);
        t.text[out++] = HEX[(half >> shift) & 0xfu];
    }
    t.text[out++] = '}';
    t.text[out] = '\0';
    return t;
}

}  // namespace fmu
