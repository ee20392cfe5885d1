// The block in every floating-point mode a host may set before a call:
// flush-to-zero, denormals-are-zero, the rounding directions, unmasked
// exceptions, x87 precision and rounding (tools/fp_modes/fp_modes.h). The
// simuser library and the dq_controller API give the default mode's bits in
// each, and the host finds its own mode and sticky flags unchanged after
// every call. The control: the same library built without the guard gives
// other bits in those modes and traps on the flows that raise exceptions.

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "bit_compare.h"
#include "dq_block_contract.h"
#include "dq_controller.h"
#include "loader/block_loader.h"
#include "tools/fp_modes/fp_modes.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double SUBNORMAL = 1e-310;
constexpr double SMALLEST_SUBNORMAL = std::numeric_limits<double>::denorm_min();
constexpr double PERIOD = 0.0001;  // [s] the block's update period

constexpr int INPUTS = DQ_INPUT_SLOTS;
constexpr int OUTPUTS = DQ_OUTPUT_SLOTS;

struct host_call {
    double sim_time;
    double time_step;
    std::array<double, INPUTS> inputs;
};

struct flow {
    std::string name;
    std::vector<host_call> calls;
};

// A closed-loop-like run through both breakpoints with mixed steps.
flow long_run()
{
    const double steps[] = {PERIOD, 0.00005, 0.0002, 0.00003};
    flow f{"long run", {}};
    double t = 0.0;
    for (int k = 0; k < 6000; ++k) {
        const double phase = 0.37 * k;
        f.calls.push_back({t, steps[k % 4], {600.0 + std::sin(0.01 * k), 8.0 * std::sin(phase),
                                             8.0 * std::sin(phase - 2.0), 8.0 * std::sin(phase + 2.0)}});
        t = t + steps[k % 4];
    }
    return f;
}

// Fine steps, most of whose calls hold without the guard: 1 us, 3.7 us,
// negative, subnormal (which flush-to-zero and denormals-are-zero would
// change) and the smallest subnormal, with times across both breakpoints,
// -0, subnormal, NaN and infinite ones among them.
flow fine_steps()
{
    const double steps[] = {1e-6, 3.7e-6, -1e-6, 3e-312, SMALLEST_SUBNORMAL, 1e-6};
    const double odd_times[] = {-0.0, SUBNORMAL, NaN, INF, -INF, 0.2, 0.5};
    constexpr int CALLS_PER_STEP = 700;
    constexpr double TIME_PER_CALL = 0.6 / (6 * CALLS_PER_STEP);  // [s] so that the times pass 0.2 and 0.5
    flow f{"fine steps", {}};
    for (int k = 0; k < 6 * CALLS_PER_STEP; ++k) {
        const double t = k % 101 == 100 ? odd_times[(k / 101) % 7] : k * TIME_PER_CALL;
        const double phase = 0.37 * k;
        f.calls.push_back({t, steps[k / CALLS_PER_STEP], {600.0, 8.0 * std::sin(phase), 8.0 * std::sin(phase - 2.0),
                                                          8.0 * std::sin(phase + 2.0)}});
    }
    return f;
}

// The flows, each from a fresh load: the worked sequence, the documented
// flows that raise exceptions (a DC link of 0, NaN currents), subnormal
// currents (which flush-to-zero and denormals-are-zero change), a long run,
// fine steps.
std::vector<flow> flows()
{
    const std::array<double, INPUTS> worked = {600, 10, -5, -5};
    std::vector<flow> all = {
        {"worked sequence",
         {{0.0, PERIOD, worked}, {0.0001, PERIOD, worked}, {0.0002, 0.00005, {123, -7, 1.5, 2.5}},
          {0.00025, 0.00005, worked}}},
        {"DC link 0", {{0.0, PERIOD, {0, 10, -5, -5}}, {0.0001, PERIOD, {-0.0, 10, -5, -5}},
                       {0.0002, PERIOD, {0, 0, 0, 0}}, {0.0003, PERIOD, {600, 10, -5, -5}}}},
        {"NaN currents", {{0.0, PERIOD, {600, NaN, 1, 2}}, {0.0001, PERIOD, {600, 1, INF, 2}},
                          {0.0002, PERIOD, {600, 1, 2, 3}}, {0.0003, 0.00005, {600, 1, 2, 3}}}},
        {"subnormal currents",
         {{0.0, PERIOD, {600, SUBNORMAL, -2 * SUBNORMAL, SUBNORMAL}},
          {0.0001, PERIOD, {600, SMALLEST_SUBNORMAL, 0, -SMALLEST_SUBNORMAL}},
          {0.0002, PERIOD, {SUBNORMAL, SUBNORMAL, SUBNORMAL, -SUBNORMAL}}}},
    };
    all.push_back(long_run());
    all.push_back(fine_steps());
    return all;
}

using outputs_t = std::vector<double>;  // OUTPUTS per call

// What the host found after its calls in one mode.
struct state_check {
    unsigned long calls = 0;
    unsigned long changed = 0;
    std::string first;

    void record(const fp_modes::fp_state& set, const fp_modes::fp_state& found)
    {
        if (found != set && changed++ == 0) {
            first = "call " + std::to_string(calls + 1) + ": set " + fp_modes::describe(set) + ", found " +
                    fp_modes::describe(found);
        }
        ++calls;
    }
};

// The mode as set before call k: the host's sticky flags in turn none, one and all.
fp_modes::fp_state mode_for_call(const fp_modes::mode& m, unsigned long k)
{
    return fp_modes::with_flags(m.state, fp_modes::pattern_for_call(k));
}

struct simuser_call {
    loader::simuser_fn entry;
    host_call call;
    double* outputs;
};

void forward_simuser(void* context)
{
    simuser_call* c = static_cast<simuser_call*>(context);
    c->entry(c->call.sim_time, c->call.time_step, c->call.inputs.data(), c->outputs);
}

// The flow through simuser on a fresh load of path, every call in mode m (or
// plainly when m is null).
outputs_t run_simuser(const std::string& path, const flow& f, const fp_modes::mode* m, state_check& check)
{
    const loader::block_library lib = loader::block_library::open_fresh(path);
    const fp_modes::fp_state host = fp_modes::read_state();
    outputs_t out(f.calls.size() * OUTPUTS);
    for (std::size_t k = 0; k < f.calls.size(); ++k) {
        simuser_call c{lib.simuser(), f.calls[k], out.data() + k * OUTPUTS};
        if (m == nullptr) {
            forward_simuser(&c);
            continue;
        }
        const fp_modes::fp_state set = mode_for_call(*m, check.calls);
        check.record(set, fp_modes::call_in_mode(set, host, forward_simuser, &c));
    }
    return out;
}

struct controller_call {
    dq_controller* instance;
    const host_call* call;
    double* outputs;
};

void forward_step(void* context)
{
    controller_call* c = static_cast<controller_call*>(context);
    dq_controller_step(c->instance, c->call->sim_time, c->call->time_step, c->call->inputs.data(), c->outputs);
}

// The flow through dq_controller_step on a new instance, every call in mode m.
outputs_t run_controller_step(const flow& f, const fp_modes::mode& m, state_check& check)
{
    dq_controller* instance = dq_controller_create();
    const fp_modes::fp_state host = fp_modes::read_state();
    outputs_t out(f.calls.size() * OUTPUTS);
    for (std::size_t k = 0; k < f.calls.size(); ++k) {
        controller_call c{instance, &f.calls[k], out.data() + k * OUTPUTS};
        const fp_modes::fp_state set = mode_for_call(m, check.calls);
        check.record(set, fp_modes::call_in_mode(set, host, forward_step, &c));
    }
    dq_controller_destroy(instance);
    return out;
}

struct controller_run {
    dq_controller* instance;
    std::vector<double> sim_time, time_step, inputs;
    double* outputs;
};

void forward_run(void* context)
{
    controller_run* r = static_cast<controller_run*>(context);
    dq_controller_run(r->instance, r->sim_time.size(), r->sim_time.data(), r->time_step.data(), r->inputs.data(),
                      r->outputs);
}

// The whole flow in one dq_controller_run on a new instance, in mode m.
outputs_t run_controller_run(const flow& f, const fp_modes::mode& m, state_check& check)
{
    outputs_t out(f.calls.size() * OUTPUTS);
    controller_run r{dq_controller_create(), {}, {}, {}, out.data()};
    for (const host_call& c : f.calls) {
        r.sim_time.push_back(c.sim_time);
        r.time_step.push_back(c.time_step);
        r.inputs.insert(r.inputs.end(), c.inputs.begin(), c.inputs.end());
    }
    const fp_modes::fp_state host = fp_modes::read_state();
    const fp_modes::fp_state set = mode_for_call(m, check.calls);
    check.record(set, fp_modes::call_in_mode(set, host, forward_run, &r));
    dq_controller_destroy(r.instance);
    return out;
}

// The first output that differs, or "" when all have the same bits. Every
// NaN counts as one: its sign and payload are not part of the block's
// results (the step and the run loop may compile to different NaN signs).
std::string first_difference(const outputs_t& expected, const outputs_t& actual)
{
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const bool both_nan = std::isnan(expected[i]) && std::isnan(actual[i]);
        if (!both_nan && testing_support::bits_of(expected[i]) != testing_support::bits_of(actual[i])) {
            return "call " + std::to_string(i / OUTPUTS + 1) + " slot " + std::to_string(i % OUTPUTS) + ": " +
                   testing_support::describe(actual[i]) + ", default mode " + testing_support::describe(expected[i]);
        }
    }
    return "";
}

// The default mode's outputs of every flow, through simuser.
const std::vector<outputs_t>& default_outputs()
{
    static const std::vector<outputs_t> outputs = [] {
        std::vector<outputs_t> all;
        for (const flow& f : flows()) {
            state_check unused;
            all.push_back(run_simuser(DQ_BLOCK_PATH, f, nullptr, unused));
        }
        return all;
    }();
    return outputs;
}

std::vector<fp_modes::mode> all_modes()
{
    std::vector<std::string> unsupported;
    return fp_modes::host_modes(unsupported);
}

const fp_modes::mode* find_mode(const std::string& name)
{
    static const std::vector<fp_modes::mode> modes = all_modes();
    for (const fp_modes::mode& m : modes) {
        if (m.name == name) {
            return &m;
        }
    }
    return nullptr;
}

std::vector<std::string> mode_names()
{
    std::vector<std::string> names;
    for (const fp_modes::mode& m : all_modes()) {
        names.push_back(m.name);
    }
    return names;
}

std::string test_name(const ::testing::TestParamInfo<std::string>& info)
{
    std::string name;
    for (char ch : info.param) {
        name += (std::isalnum(static_cast<unsigned char>(ch)) != 0) ? ch : '_';
    }
    return name;
}

class EveryFpMode : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryFpMode, SimuserGivesTheDefaultBitsAndLeavesTheHostStateAlone)
{
    const fp_modes::mode& m = *find_mode(GetParam());
    const std::vector<flow> all = flows();
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].name);
        state_check check;
        const outputs_t out = run_simuser(DQ_BLOCK_PATH, all[i], &m, check);
        EXPECT_EQ(first_difference(default_outputs()[i], out), "");
        EXPECT_EQ(check.changed, 0u) << check.first;
    }
}

TEST_P(EveryFpMode, DqControllerStepAndRunGiveTheDefaultBitsAndLeaveTheHostStateAlone)
{
    const fp_modes::mode& m = *find_mode(GetParam());
    const std::vector<flow> all = flows();
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].name);
        state_check step_check;
        EXPECT_EQ(first_difference(default_outputs()[i], run_controller_step(all[i], m, step_check)), "")
            << "dq_controller_step";
        EXPECT_EQ(step_check.changed, 0u) << "dq_controller_step: " << step_check.first;
        state_check run_check;
        EXPECT_EQ(first_difference(default_outputs()[i], run_controller_run(all[i], m, run_check)), "")
            << "dq_controller_run";
        EXPECT_EQ(run_check.changed, 0u) << "dq_controller_run: " << run_check.first;
    }
}

INSTANTIATE_TEST_SUITE_P(HostModes, EveryFpMode, ::testing::ValuesIn(mode_names()), test_name);

// ---- the control: the same library without the guard --------------------------

TEST(WithoutTheGuard, TheModesChangeTheResults)
{
    const std::vector<flow> all = flows();
    int checked = 0;
    for (const fp_modes::mode& m : all_modes()) {
        if (!m.changes_results) {
            continue;
        }
        SCOPED_TRACE(m.name);
        bool differs = false;
        for (std::size_t i = 0; i < all.size() && !differs; ++i) {
            state_check unused;
            differs = !first_difference(default_outputs()[i], run_simuser(DQ_UNGUARDED_BLOCK_PATH, all[i], &m, unused))
                           .empty();
        }
        EXPECT_TRUE(differs) << "mode '" << m.name << "' (" << m.description << ") has no effect on the flows";
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

// In the death tests' child: the trap ends it with a code of its own (a
// sanitizer's handler would otherwise report it as its own error).
constexpr int TRAPPED = 3;

extern "C" void on_trap(int)
{
    std::_Exit(TRAPPED);
}

TEST(WithoutTheGuard, TheDocumentedFlowsTrapWhenTheHostUnmasksExceptions)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fp_modes::mode* debug = find_mode("unmasked-debug");
    ASSERT_NE(debug, nullptr);
    for (const flow& f : flows()) {
        if (f.name != "DC link 0" && f.name != "NaN currents") {
            continue;
        }
        SCOPED_TRACE(f.name);
        EXPECT_EXIT(
            {
                std::signal(SIGFPE, on_trap);
                state_check unused;
                run_simuser(DQ_UNGUARDED_BLOCK_PATH, f, debug, unused);
                std::exit(0);
            },
            ::testing::ExitedWithCode(TRAPPED), "");
        // The shipped library runs the same flow in the same mode (EveryFpMode covers the bits).
        state_check check;
        run_simuser(DQ_BLOCK_PATH, f, debug, check);
        EXPECT_EQ(check.changed, 0u) << check.first;
    }
}

}  // namespace
