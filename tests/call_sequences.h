// Deterministic call sequences for comparing two runs of the block call for
// call: a closed loop with an R-L load, odd steps and times, and hostile
// values (NaNs with payloads and signs, infinities, subnormals, the largest
// doubles). Every value is an exact double from a table or a product of
// exact doubles, so that a sequence is the same bits wherever it runs.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "dq_block_contract.h"

namespace testing_support {

using call_inputs = std::array<double, DQ_INPUT_SLOTS>;
using call_outputs = std::array<double, DQ_OUTPUT_SLOTS>;

struct call_args {
    double sim_time;
    double time_step;
    call_inputs inputs;
};

inline double from_bits(std::uint64_t u)
{
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

enum class call_profile {
    closed_loop,  // R-L load driven by the block's phase voltages, mixed steps, across both breakpoints
    odd_steps,    // zero, negative, subnormal, huge and NaN steps; NaN, infinite and breakpoint times
    hostile,      // NaN (payloads, signs, signalling), infinite, zero, subnormal and huge inputs
};

class call_source {
public:
    call_source(call_profile profile, std::uint64_t seed) : profile_(profile), rng_(seed) {}

    // The next call; last holds the outputs of the previous one (the closed
    // loop feeds its phase voltages back).
    call_args next(const call_outputs& last)
    {
        switch (profile_) {
        case call_profile::closed_loop:
            return closed_loop(last);
        case call_profile::odd_steps:
            return odd_steps();
        case call_profile::hostile:
            return hostile();
        }
        return closed_loop(last);
    }

private:
    static constexpr double R = 10.0;       // [ohm] per phase
    static constexpr double L = 0.01;       // [H] per phase
    static constexpr double VDC = 600.0;    // [V]
    static constexpr double START = 0.19;   // [s] first time of the closed loop, just before the first breakpoint

    template <typename T, std::size_t N>
    const T& pick(const std::array<T, N>& table)
    {
        return table[static_cast<std::size_t>(rng_() % N)];
    }
    bool one_in(unsigned n) { return rng_() % n == 0; }

    call_args closed_loop(const call_outputs& last)
    {
        static constexpr std::array<double, 7> steps = {1e-6, 1e-5, 2e-5, 3e-5, 5e-5, 1e-4, 1.5e-4};
        const double dt = pick(steps);
        for (int p = 0; p < 3; ++p) {
            const double v = last[static_cast<std::size_t>(DQ_OUT_V_REF_A + p)];
            current_[static_cast<std::size_t>(p)] += (v - R * current_[static_cast<std::size_t>(p)]) * dt / L;
        }
        call_args a{time_, dt, {VDC, current_[0], current_[1], current_[2]}};
        time_ = time_ + dt;
        return a;
    }

    call_args odd_steps()
    {
        const double inf = std::numeric_limits<double>::infinity();
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const std::array<double, 12> steps = {0.0, -0.0, -1e-4, 5e-324, 1e-300, 3e-5, 1e-4, 1.5e-4,
                                              0.0001 - 1e-20, 1e300, 0.25, 7e-5};
        const std::array<double, 10> times = {0.2, 0.5, 0.19999999999999998, 0.49999999999999994, -1.0,
                                              nan, inf, -inf, 1e300, 0.3};
        double dt = pick(steps);
        if (one_in(400)) {
            dt = one_in(2) ? nan : -inf;  // the accumulator is lost until the next reset
        }
        const double t = pick(times);
        return {t, dt, {VDC, 3.0, -1.0, -2.0}};
    }

    call_args hostile()
    {
        const double inf = std::numeric_limits<double>::infinity();
        const std::array<double, 16> values = {
            from_bits(0x7ff8000000000001),  // quiet NaN, payload 1
            from_bits(0xfff8000000000abc),  // negative quiet NaN, payload 0xabc
            from_bits(0x7ff0000000000005),  // signalling NaN
            inf, -inf, 0.0, -0.0, 5e-324, -2.2250738585072014e-308,
            std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
            1e-200, 10.0, -5.0, 600.0, 3.5,
        };
        const std::array<double, 5> steps = {1e-4, 5e-5, 1e-5, 2e-4, 0.0};
        call_inputs in{VDC, 2.0, -1.0, -1.0};
        for (double& x : in) {
            if (one_in(3)) {
                x = pick(values);
            }
        }
        const double dt = one_in(500) ? inf : pick(steps);
        call_args a{time_, dt, in};
        time_ = time_ + 1e-5;
        return a;
    }

    call_profile profile_;
    std::mt19937_64 rng_;
    double time_ = START;
    std::array<double, 3> current_{};
};

}  // namespace testing_support
