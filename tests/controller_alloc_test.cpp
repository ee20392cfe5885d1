// dq_controller_step, dq_controller_run and dq_controller_reset allocate
// nothing: every heap allocation of the process is counted while they run.

#include <gtest/gtest.h>

#include <vector>

#include "dq_block_contract.h"
#include "dq_controller.h"
#include "support/alloc_counter.h"
#include "support/call_source.h"

namespace {

using testing_support::call_args;
using testing_support::call_outputs;
using testing_support::input_profile;
using testing_support::call_source;

TEST(ControllerAllocations, StepRunAndResetAllocateNothing)
{
    // The counter sees the library's own allocations: create allocates once.
    testing_support::start_counting_allocations();
    dq_controller* c = dq_controller_create();
    ASSERT_EQ(testing_support::stop_counting_allocations(), 1);
    ASSERT_NE(c, nullptr);

    // Every kind of call, prepared beforehand.
    constexpr std::size_t N = 3000;
    std::vector<double> t, dt, in, out(N * DQ_OUTPUT_SLOTS);
    for (input_profile p : {input_profile::realistic, input_profile::odd_steps, input_profile::hostile_values}) {
        call_source source(p, 3);
        call_outputs last{};
        for (std::size_t k = 0; k < N / 3; ++k) {
            const call_args a = source.next(last);
            t.push_back(a.sim_time);
            dt.push_back(a.time_step);
            in.insert(in.end(), a.inputs.begin(), a.inputs.end());
        }
    }

    testing_support::start_counting_allocations();
    for (std::size_t k = 0; k < N; ++k) {
        dq_controller_step(c, t[k], dt[k], &in[k * DQ_INPUT_SLOTS], &out[k * DQ_OUTPUT_SLOTS]);
    }
    dq_controller_reset(c);
    dq_controller_run(c, N, t.data(), dt.data(), in.data(), out.data());
    const long during = testing_support::stop_counting_allocations();
    EXPECT_EQ(during, 0);

    dq_controller_destroy(c);
}

}  // namespace
