// The block's worked sequence as plain data, in one place: four calls on a
// fresh load with inputs 600 V, 10 A, -5 A, -5 A, the outputs they give and
// the values of the stages on the way. Read by the block, stage and
// controller tests, by dq_trajectory --check (on every row of the platform
// table) and, through worked_sequence.py that the build writes from this
// file (write_worked_sequence_py.cpp), by the Python package's tests.
//
// Every value is the exact double the block computes: compare by bit pattern.
#pragma once

#include <limits>

#include "dq_block_contract.h"

namespace worked_sequence {

struct call {
    double sim_time;                // [s]
    double time_step;               // [s]
    double inputs[DQ_INPUT_SLOTS];  // DC-link voltage, phase currents a, b, c
};

constexpr int CALL_COUNT = 4;

// Call 1 and 2 update; call 3 (half a period) holds whatever its inputs,
// which are nonsense to show that a holding call does not read them; call 4
// completes the period and updates again.
constexpr call CALLS[CALL_COUNT] = {
    {0.0, 0.0001, {600.0, 10.0, -5.0, -5.0}},
    {0.0001, 0.0001, {600.0, 10.0, -5.0, -5.0}},
    {0.0002, 0.00005, {-1.0, 1e6, std::numeric_limits<double>::quiet_NaN(), 3.0}},
    {0.00025, 0.00005, {600.0, 10.0, -5.0, -5.0}},
};

// Every output slot of calls 1 and 2, in slot order: upper counts a, b, c,
// lower counts a, b, c, angle, d reference, d measured, q reference,
// q measured, phase voltages a, b, c, then the spare slots (zero).
constexpr double OUTPUTS[2][DQ_OUTPUT_SLOTS] = {
    {0.0, 4074.8856189671915, 1446.0147561746599,
     3425.1143810328085, 7500.0, 7500.0,
     0.037699111848000004, 1.0, 9.992894726404037, 3.0, -0.37690182674853523,
     -162.99542475868765, 162.99542475868765, 57.84059024698639,
     0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
    {0.0, 6145.052698894668, 2324.361359914121,
     1354.9473011053317, 7500.0, 7500.0,
     0.07539822369600001, 1.0, 9.971589002598723, 3.0, -0.7532680553774972,
     -245.80210795578674, 245.80210795578674, 92.97445439656484,
     0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
};
constexpr int HOLDING_CALL = 2;     // index into CALLS: its outputs are those of call 2 (index 1)
constexpr double THETA_4 = 0.113097335544;  // the angle of call 4

// The stages of the first update, from the all-zero state, in the block's
// order: angle, Clarke, Park, the two PI regulators, inverse Park, inverse
// Clarke, min-max offset (the modulator's outputs are OUTPUTS[0]).
struct first_update {
    double theta;
    double sin_theta;
    double cos_theta;
    double alpha;  // Clarke transform of the measured currents
    double beta;
    double d;      // Park transform
    double q;
    double v_d;    // the regulators' outputs and integrals
    double d_integral;
    double v_q;
    double q_integral;
    double v_alpha;  // inverse Park
    double v_beta;
    double v_a;      // inverse Clarke, before the offset
    double v_b;
    double v_c;
    double offset;   // min-max offset
};
constexpr first_update FIRST_UPDATE = {
    0.037699111848000004, 0.03769018267485352, 0.9992894726404037,
    10.0, 0.0,
    9.992894726404037, -0.37690182674853523,
    -179.85789452808075, -89.92894726404037, 67.5380365349707, 33.76901826748536,
    -182.27562150768313, 60.711172011921285,
    -182.27562150768313, 143.7152280096922, 38.56039349799092,
    19.280196748995465,
};

// The regulators of the second update, which carry on from the first.
struct second_update {
    double d;
    double v_d;
    double d_integral;
    double q;
    double v_q;
    double q_integral;
};
constexpr second_update SECOND_UPDATE = {
    9.971589002598723, -269.36072731601485, -179.64483729002762,
    -0.7532680553774972, 108.8343793750353, 71.30169882126033,
};

}  // namespace worked_sequence
