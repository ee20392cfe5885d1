// Slot layout of the host's input and output vectors.
#pragma once

namespace block {

// inputs: slots 0..3 are read, nothing else; none is written.
constexpr int IN_DC_LINK_VOLTAGE = 0;  // [V]
constexpr int IN_CURRENT_A = 1;        // [A]
constexpr int IN_CURRENT_B = 2;        // [A]
constexpr int IN_CURRENT_C = 3;        // [A]
constexpr int INPUT_SLOTS = 4;

// outputs: slots 0..22 are written on every call, nothing beyond; none is read.
constexpr int OUT_UPPER_COUNT_A = 0;  // [counts]
constexpr int OUT_UPPER_COUNT_B = 1;
constexpr int OUT_UPPER_COUNT_C = 2;
constexpr int OUT_LOWER_COUNT_A = 3;
constexpr int OUT_LOWER_COUNT_B = 4;
constexpr int OUT_LOWER_COUNT_C = 5;
constexpr int OUT_THETA = 6;          // [rad]
constexpr int OUT_ID_REF = 7;         // [A]
constexpr int OUT_ID_MEAS = 8;        // [A]
constexpr int OUT_IQ_REF = 9;         // [A]
constexpr int OUT_IQ_MEAS = 10;       // [A]
constexpr int OUT_V_REF_A = 11;       // [V]
constexpr int OUT_V_REF_B = 12;       // [V]
constexpr int OUT_V_REF_C = 13;       // [V]
constexpr int OUT_FIRST_SPARE = 14;   // slots 14..22 always 0.0
constexpr int OUTPUT_SLOTS = 23;

constexpr double SPARE_VALUE = 0.0;

}  // namespace block
