// A freshly loaded block and the vectors a host hands it.
#pragma once

#include <array>

#include "dq_block_contract.h"
#include "loader/block_loader.h"

namespace testing_support {

constexpr int INPUT_SLOTS = DQ_INPUT_SLOTS;
constexpr int OUTPUT_SLOTS = DQ_OUTPUT_SLOTS;

using outputs_t = std::array<double, OUTPUT_SLOTS>;

// Every instance loads its own copy of the library, so it starts from the
// load-time state whatever other tests did before.
struct fresh_block {
    loader::block_library lib = loader::block_library::open_fresh(DQ_BLOCK_PATH);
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
