// The shared call sequences (tools/trajectory/call_sequence.h) for tests
// that feed two runs the same calls: one call at a time, its inputs as an
// array, the previous call's outputs fed back to the closed loop.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

#include "dq_block_contract.h"
#include "tools/trajectory/call_sequence.h"

namespace testing_support {

using call_inputs = std::array<double, DQ_INPUT_SLOTS>;
using call_outputs = std::array<double, DQ_OUTPUT_SLOTS>;
using trajectory::input_profile;

struct call_args {
    double sim_time;
    double time_step;
    call_inputs inputs;
};

class call_source {
public:
    call_source(input_profile profile, std::uint64_t seed) : calls_(profile, seed) {}

    // The next call; last holds the outputs of the previous one.
    call_args next(const call_outputs& last)
    {
        calls_.feed_back(last.data());
        const trajectory::block_call c = calls_.next();
        call_args a{c.sim_time, c.time_step, {}};
        std::copy(std::begin(c.inputs), std::end(c.inputs), a.inputs.begin());
        return a;
    }

private:
    trajectory::call_generator calls_;
};

}  // namespace testing_support
