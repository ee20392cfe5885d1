// A closed-loop trajectory of the block, for the FMU tests: dq_controller
// drives a balanced R-L star load from a DC link with a ripple, called at
// the start of each communication step with the currents at that instant,
// as converter_sim calls the block.
//
// The communication points mix odd steps (20 us to 1 ms, most not dividing
// the 100 us update period) and land exactly on both reference breakpoints
// (0.2 s, 0.5 s); every step is longer than 1e-5 s, the distance below which
// fmusim takes two times for one, and every point's inputs differ from the
// previous point's, so that fmusim makes one step per point (see
// docs/fmu.md).
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "dq_block_contract.h"

namespace fmu_test {

using input_row = std::array<double, DQ_INPUT_SLOTS>;
using output_row = std::array<double, DQ_OUTPUT_SLOTS>;

struct block_call {
    double sim_time;   // [s]
    double time_step;  // [s]
    input_row inputs;
};

struct trajectory {
    std::vector<double> times;      // communication points t_0 .. t_N
    std::vector<input_row> inputs;  // the inputs at each of them

    std::size_t steps() const { return times.size() - 1; }
    // Step k: from t_k over t_{k+1} - t_k with the inputs at t_k, as an
    // importer computes it.
    block_call call(std::size_t k) const { return {times[k], times[k + 1] - times[k], inputs[k]}; }
};

// The standard trajectory of the tests: 0 to 0.6 s, about 3,700 steps.
trajectory closed_loop_trajectory();

// The block's outputs for every step of t, each on a fresh dq_controller,
// and on a fresh load of the simuser library at block_path.
std::vector<output_row> controller_outputs(const trajectory& t);
std::vector<output_row> simuser_outputs(const trajectory& t, const char* block_path);

}  // namespace fmu_test
