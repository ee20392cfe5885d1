// A freshly loaded block and the vectors a host hands it.
#pragma once

#include <array>

#include "host/block_loader.h"

namespace testing_support {

constexpr int INPUT_SLOTS = 4;
constexpr int OUTPUT_SLOTS = 23;

using outputs_t = std::array<double, OUTPUT_SLOTS>;

// Every instance loads its own copy of the library, so it starts from the
// load-time state whatever other tests did before.
struct fresh_block {
    host::block_library lib = host::block_library::open_fresh(DQ_BLOCK_PATH);
    std::array<double, INPUT_SLOTS> in{};
    outputs_t out{};

    const outputs_t& call(double sim_time, double time_step)
    {
        lib.simuser()(sim_time, time_step, in.data(), out.data());
        return out;
    }

    void set_inputs(double vdc, double ia, double ib, double ic) { in = {vdc, ia, ib, ic}; }
};

}  // namespace testing_support
