// dq_controller, the re-entrant API, against fresh loads of the simuser
// library: each instance gives the bits of its own fresh load on every call
// (NaNs included, payload and sign), whatever the other instances do; run
// gives the bits of step; reset gives the bits of a new instance.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "bit_compare.h"
#include "block_fixture.h"
#include "dq_block_contract.h"
#include "dq_controller.h"
#include "reference/worked_sequence.h"
#include "support/call_source.h"

using testing_support::bits_of;
using testing_support::call_args;
using testing_support::call_outputs;
using testing_support::input_profile;
using testing_support::call_source;
using testing_support::describe;

namespace {

constexpr double SENTINEL = -123.25;  // in every slot a call must not write

struct controller_deleter {
    void operator()(dq_controller* c) const { dq_controller_destroy(c); }
};
using controller_ptr = std::unique_ptr<dq_controller, controller_deleter>;

controller_ptr make_controller()
{
    controller_ptr c(dq_controller_create());
    if (!c) {
        throw std::bad_alloc();
    }
    return c;
}

// Slots 0..22 the same bits; where is named in the message.
::testing::AssertionResult same_outputs(const double* actual, const double* expected, const std::string& where)
{
    for (int s = 0; s < DQ_OUTPUT_SLOTS; ++s) {
        if (bits_of(actual[s]) != bits_of(expected[s])) {
            return ::testing::AssertionFailure() << where << ", slot " << s << ": " << describe(actual[s])
                                                 << ", expected " << describe(expected[s]);
        }
    }
    return ::testing::AssertionSuccess();
}

// One instance and its reference: the same calls on a dq_controller and on
// a fresh load of the simuser library.
struct paired_instance {
    input_profile profile;
    call_source source;
    controller_ptr controller = make_controller();
    std::unique_ptr<testing_support::fresh_block> reference = std::make_unique<testing_support::fresh_block>();
    call_outputs last{};

    paired_instance(input_profile p, std::uint64_t seed) : profile(p), source(p, seed) {}

    // One call on both; the outputs of both, and that nothing beyond slot 22 is written.
    ::testing::AssertionResult call(const std::string& where)
    {
        const call_args a = source.next(last);
        std::array<double, DQ_OUTPUT_SLOTS + 1> out;
        out.fill(SENTINEL);
        dq_controller_step(controller.get(), a.sim_time, a.time_step, a.inputs.data(), out.data());
        reference->in = a.inputs;
        const call_outputs& expected = reference->call(a.sim_time, a.time_step);
        if (bits_of(out[DQ_OUTPUT_SLOTS]) != bits_of(SENTINEL)) {
            return ::testing::AssertionFailure() << where << ": slot " << DQ_OUTPUT_SLOTS << " written";
        }
        std::copy(out.begin(), out.begin() + DQ_OUTPUT_SLOTS, last.begin());
        return same_outputs(out.data(), expected.data(), where);
    }

    // Back to the state of a fresh load, on both sides.
    void reset()
    {
        dq_controller_reset(controller.get());
        reference = std::make_unique<testing_support::fresh_block>();
    }

    // A new instance in place of this one.
    void recreate()
    {
        controller = make_controller();
        reference = std::make_unique<testing_support::fresh_block>();
    }
};

const char* profile_name(input_profile p)
{
    if (p == input_profile::realistic) {
        return "closed loop";
    }
    return p == input_profile::odd_steps ? "odd steps" : "hostile values";
}

// Five instances of three kinds, called in a random order, some reset or
// replaced now and then: every call of every instance equals its own
// fresh load bit for bit.
TEST(Controller, InterleavedInstancesEqualFreshLoadsBitForBit)
{
    std::vector<paired_instance> instances;
    instances.emplace_back(input_profile::realistic, 1);
    instances.emplace_back(input_profile::realistic, 2);
    instances.emplace_back(input_profile::odd_steps, 3);
    instances.emplace_back(input_profile::hostile_values, 4);
    instances.emplace_back(input_profile::hostile_values, 5);

    std::mt19937_64 order(42);
    constexpr int CALLS = 150000;
    std::vector<int> updates(instances.size(), 0);
    for (int k = 0; k < CALLS; ++k) {
        const std::size_t i = static_cast<std::size_t>(order() % instances.size());
        paired_instance& inst = instances[i];
        const unsigned event = static_cast<unsigned>(order() % 5000);
        if (event == 0) {
            inst.reset();
        } else if (event == 1) {
            inst.recreate();
        }
        const double theta_before = inst.last[DQ_OUT_THETA];
        const std::string where = "call " + std::to_string(k) + ", instance " + std::to_string(i) + " (" +
                                  profile_name(inst.profile) + ")";
        ASSERT_TRUE(inst.call(where));
        if (bits_of(inst.last[DQ_OUT_THETA]) != bits_of(theta_before)) {
            ++updates[i];
        }
    }
    // Every instance got its share of updating calls, not only held ones.
    for (std::size_t i = 0; i < instances.size(); ++i) {
        EXPECT_GT(updates[i], CALLS / static_cast<int>(instances.size()) / 20) << "instance " << i;
    }
}

// A recorded sequence: the arguments of every call and the outputs that
// step gave.
struct recorded_sequence {
    std::vector<double> sim_time;
    std::vector<double> time_step;
    std::vector<double> inputs;   // n x DQ_INPUT_SLOTS
    std::vector<double> outputs;  // n x DQ_OUTPUT_SLOTS

    static recorded_sequence by_step(input_profile profile, std::uint64_t seed, std::size_t n)
    {
        recorded_sequence r;
        call_source source(profile, seed);
        controller_ptr c = make_controller();
        call_outputs last{};
        for (std::size_t k = 0; k < n; ++k) {
            const call_args a = source.next(last);
            dq_controller_step(c.get(), a.sim_time, a.time_step, a.inputs.data(), last.data());
            r.sim_time.push_back(a.sim_time);
            r.time_step.push_back(a.time_step);
            r.inputs.insert(r.inputs.end(), a.inputs.begin(), a.inputs.end());
            r.outputs.insert(r.outputs.end(), last.begin(), last.end());
        }
        return r;
    }
};

// run over chunks of every size from 0 up, on one instance, gives the
// outputs of step call for call, and writes exactly n rows.
TEST(Controller, RunEqualsStepInChunksOfAnySize)
{
    constexpr std::size_t N = 20000;
    const std::size_t chunks[] = {0, 1, 2, 3, 7, 64, 0, 1000, 5, 4096};
    for (input_profile profile : {input_profile::realistic, input_profile::odd_steps, input_profile::hostile_values}) {
        SCOPED_TRACE(profile_name(profile));
        const recorded_sequence r = recorded_sequence::by_step(profile, 7, N);
        controller_ptr c = make_controller();
        std::size_t done = 0;
        for (std::size_t chunk_index = 0; done < N; ++chunk_index) {
            const std::size_t n = std::min(chunks[chunk_index % std::size(chunks)], N - done);
            std::vector<double> out((n + 1) * DQ_OUTPUT_SLOTS, SENTINEL);
            dq_controller_run(c.get(), n, &r.sim_time[done], &r.time_step[done], &r.inputs[done * DQ_INPUT_SLOTS],
                              out.data());
            for (std::size_t k = 0; k < n; ++k) {
                ASSERT_TRUE(same_outputs(&out[k * DQ_OUTPUT_SLOTS], &r.outputs[(done + k) * DQ_OUTPUT_SLOTS],
                                         "call " + std::to_string(done + k)));
            }
            for (std::size_t s = n * DQ_OUTPUT_SLOTS; s < out.size(); ++s) {
                ASSERT_EQ(bits_of(out[s]), bits_of(SENTINEL)) << "run of " << n << " wrote past its rows";
            }
            done += n;
        }
    }
}

// An instance driven into NaN integrators and a lost accumulator, then
// reset, gives the bits of a new instance and of a fresh load.
TEST(Controller, ResetEqualsANewInstanceAndAFreshLoad)
{
    controller_ptr used = make_controller();
    call_source hostile(input_profile::hostile_values, 11);
    call_source odd(input_profile::odd_steps, 12);
    call_outputs out{};
    for (int k = 0; k < 3000; ++k) {
        const call_args a = (k % 2 ? hostile : odd).next(out);
        dq_controller_step(used.get(), a.sim_time, a.time_step, a.inputs.data(), out.data());
    }
    dq_controller_reset(used.get());

    controller_ptr fresh = make_controller();
    testing_support::fresh_block reference;
    call_source loop(input_profile::realistic, 13);
    call_outputs a_out{};
    call_outputs b_out{};
    for (int k = 0; k < 5000; ++k) {
        const call_args a = loop.next(a_out);
        dq_controller_step(used.get(), a.sim_time, a.time_step, a.inputs.data(), a_out.data());
        dq_controller_step(fresh.get(), a.sim_time, a.time_step, a.inputs.data(), b_out.data());
        reference.in = a.inputs;
        const call_outputs& expected = reference.call(a.sim_time, a.time_step);
        ASSERT_TRUE(same_outputs(a_out.data(), b_out.data(), "reset against new, call " + std::to_string(k)));
        ASSERT_TRUE(same_outputs(a_out.data(), expected.data(), "reset against fresh load, call " + std::to_string(k)));
    }
}

// The worked first call, so that a wrong library on both sides of the
// comparisons above cannot pass them.
TEST(Controller, FirstCallIsTheWorkedValue)
{
    controller_ptr c = make_controller();
    const worked_sequence::call& first = worked_sequence::CALLS[0];
    double out[DQ_OUTPUT_SLOTS];
    dq_controller_step(c.get(), first.sim_time, first.time_step, first.inputs, out);
    for (int slot = 0; slot < DQ_OUTPUT_SLOTS; ++slot) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        EXPECT_BITS_EQ(out[slot], worked_sequence::OUTPUTS[0][slot]);
    }
    dq_controller_destroy(nullptr);  // ignored
}

}  // namespace
