/*
 * Computes three carrier counts from the time and DC link of each call and keeps nothing between
 * calls, so equal arguments give equal outputs.
 */
#include "voltage_test_block.h"

#include <cmath>

#include "dq_block_contract.h"

namespace {
constexpr double PI = 3.14159265358979323846;
constexpr double HALF_RANGE = 7500.0;
}  // namespace

extern "C" __attribute__((visibility("default"))) void simuser(double sim_time, double time_step, double* inputs,
                                                               double* outputs)
{
    const double vdc = inputs[DQ_IN_VDC];
    const double wt = 2.0 * PI * voltage_test_block::FREQUENCY * (sim_time + 0.5 * time_step);
    for (int p = 0; p < 3; ++p) {
        const double v = voltage_test_block::AMPLITUDE * std::cos(wt - 2.0 * PI * p / 3.0);
        // With vdc 600 V and v = 200 V the count is (400 / 600 + 1) * 7500 = 12500, split below
        // into upper 5000 and lower 7500.
        const double count = (2.0 * v / vdc + 1.0) * HALF_RANGE;
        outputs[DQ_OUT_UPPER_COUNT_A + p] = count > HALF_RANGE ? count - HALF_RANGE : 0.0;
        outputs[DQ_OUT_LOWER_COUNT_A + p] = count > HALF_RANGE ? HALF_RANGE : count;
    }
    for (int k = DQ_OUT_THETA; k < DQ_OUTPUT_SLOTS; ++k) {
        outputs[k] = 0.0;
    }
}
