// The call sequences that drive the block in comparisons of two runs call
// for call: dq_trajectory's standard sequence (the same bits on every
// platform: an integer generator and exact scalings) and the controller
// tests' instances.
#pragma once

#include <cstdint>

#include "dq_block_contract.h"

namespace trajectory {

constexpr int INPUT_SLOTS = DQ_INPUT_SLOTS;    // DC-link voltage, phase currents a, b, c
constexpr int OUTPUT_SLOTS = DQ_OUTPUT_SLOTS;  // slots 0..22 written by every call

// What a segment feeds the block.
enum class input_profile {
    realistic,          // DC link near 600 V, phase currents of a few amperes, mixed steps
    extreme_dc_link,    // realistic currents; DC link 0, -0, tiny, subnormal, negative, huge
    tiny_currents,      // subnormal and tiny currents, realistic DC link
    huge_currents,      // currents up to the largest double: the integrators overflow
    odd_steps,          // zero, negative, tiny, huge steps; times negative, huge, at the breakpoints
    non_finite_time,    // NaN and infinite simulation times, infinite DC link
    non_finite_current, // NaN and infinite phase currents
    non_finite_step,    // NaN and infinite steps: the accumulator is lost for good
    hostile_values,     // NaN (payloads, signs, signalling), infinite, zero, subnormal and huge inputs,
                        // an occasional infinite step (not in the standard sequence)
};

// splitmix64: small, fast and the same on every platform.
class sequence_rng {
public:
    explicit sequence_rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next();
    // Uniform in [0, 1), a multiple of 2^-53: exact on every platform.
    double uniform();
    // Uniform in [lo, hi).
    double between(double lo, double hi);
    // An index in [0, n).
    unsigned pick(unsigned n);

private:
    std::uint64_t state_;
};

struct block_call {
    double sim_time;
    double time_step;
    double inputs[INPUT_SLOTS];
};

// The calls of one profile from one seed, starting at time 0. The realistic
// profile closes the loop: feed_back gives it the block's outputs of the
// call it made.
class call_generator {
public:
    call_generator(input_profile profile, std::uint64_t seed);
    block_call next();
    void feed_back(const double* outputs);

    struct state {
        double time = 0.0;  // [s] simulation time of the next call
        double ia = 0.0;    // [A] phase currents: random walk, or the load's currents
        double ib = 0.0;
        double ic = 0.0;
        double v[3] = {0.0, 0.0, 0.0};  // [V] the block's last phase voltage references
    };

private:
    input_profile profile_;
    sequence_rng rng_;
    state state_;
};

}  // namespace trajectory
