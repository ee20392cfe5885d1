// A holding call without the floating-point guard.
//
// A call that holds (runs no update) does three things with doubles: it adds
// the time step to the accumulator, compares the sum with the sample period
// and compares the simulation time with the breakpoints. As floating-point
// operations they depend on the host's mode (flush-to-zero and
// denormals-are-zero, the rounding direction, unmasked exceptions) and raise
// flags in it, so they would need the guard of fp_environment.h, which
// costs more than the rest of the call. Here all three are integer
// operations on the doubles' bits: no mode touches them, they raise nothing,
// and they give exactly the bits that the operations give in the block's
// mode (round to nearest, subnormals kept), for every case they take. The
// other cases go through the guarded step, which also learns the memo below.
//
// The comparisons (reference_schedule.h, below): the order of non-negative
// doubles is the order of their bits.
//
// The add. The doubles of one binade [2^e, 2^(e+1)) are the multiples M u
// of its unit in the last place u = 2^(e-52), M in [2^52, 2^53). Write
// step / u = q + f, q an integer, 0 <= f < 1; if the exact sum
// (M + q + f) u lies in the binade, rounding to nearest gives (M + q + r) u
// with r = 0 for f < 1/2 and r = 1 for f > 1/2: the accumulator's M, and so
// its bits, go up by the same k = q + r for every accumulator of the binade.
// A tie (f = 1/2) rounds to whichever of M + q and M + q + 1 is even, which
// depends on M: no increment serves a tie. (A negative binade alike, with
// the magnitude's bits.) So:
//   - learn_hold_increment, in the guarded step, adds the step to the new
//     accumulator in the block's mode and keeps k as a memo
//     (controller_state.h) when that add's exact sum lies in the binade and
//     is no tie, which proves k for every accumulator of the binade;
//   - hold_without_fp_environment takes a call when the step's bits and the
//     accumulator's binade are the memo's and the result R = M + k lies in
//     [2^52 + 1, 2^53 - 1]: the exact sum is within u/2 of R u (it is no tie,
//     since the step and u are the memo's), hence inside the binade, so R u
//     is the rounded sum; and, for a positive binade, below the sample
//     period, so the call holds.
// In the binade of +0 and the positive subnormals (exponent field 0) every
// double is a multiple of 2^-1074 and every sum below 2^-1022 is exact, so
// there the step's own bits are the increment and R = 0 (+0, as an exact
// cancellation rounds) is a result like any other. (The negative one is not
// learnt: -d + d is +0, whose bits are not -d's plus an increment.)
//
// All zeros (a fresh record) is the memo "+0 + +0 = +0, which holds": true.
#pragma once

#include <cstdint>
#include <cstring>

#include "block/controller_state.h"
#include "block/controller_step.h"
#include "block/reference_schedule.h"
#include "control/sample_period.h"

namespace block {

// The fields of a double's bits.
constexpr int BINADE_SHIFT = 52;                                   // sign and exponent above, significand below
constexpr std::uint64_t SIGNIFICAND_MASK = 0x000FFFFFFFFFFFFFull;  // the 52 stored bits of the significand
constexpr std::uint64_t EXPONENT_MASK = 0x7FF;                     // of a binade: the biased exponent
constexpr std::uint64_t SIGN_BINADE = 0x800;                       // of a binade: the sign bit
constexpr std::uint64_t NON_FINITE_EXPONENT = 0x7FF;               // infinities and NaNs
constexpr std::uint64_t SUBNORMAL_EXPONENT = 0;                    // zeros and subnormals
// 1/2 unit in the last place of the binade with biased exponent E is
// 2^(E - 1076): a normal double, of biased exponent E - 53, from E = 54 on.
constexpr std::uint64_t HALF_ULP_EXPONENT_OFFSET = 53;
constexpr std::uint64_t LOWEST_TIE_CHECKED_EXPONENT = HALF_ULP_EXPONENT_OFFSET + 1;

// The bits of SAMPLE_PERIOD (0.0001).
constexpr std::uint64_t SAMPLE_PERIOD_BITS = 0x3F1A36E2EB1C432Dull;

#if defined(__has_builtin)
#if __has_builtin(__builtin_bit_cast)
static_assert(__builtin_bit_cast(std::uint64_t, control::SAMPLE_PERIOD) == SAMPLE_PERIOD_BITS,
              "the sample period's bits");
#endif
#endif

inline std::uint64_t bits_of(double x)
{
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

inline double double_of(std::uint64_t b)
{
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// Whether sum = acc + step (rounded to nearest) was a tie: Knuth's
// two-sum gives the add's exact error, a tie's is half a unit in the last
// place of acc's binade (of biased exponent `exponent`, at least
// LOWEST_TIE_CHECKED_EXPONENT). In the block's mode.
inline bool was_tie(double acc, double step, double sum, std::uint64_t exponent)
{
    const double step_part = sum - acc;
    const double error = (acc - (sum - step_part)) + (step - step_part);
    const std::uint64_t half_ulp_bits = (exponent - HALF_ULP_EXPONENT_OFFSET) << BINADE_SHIFT;
    return (bits_of(error) & ~(SIGN_BINADE << BINADE_SHIFT)) == half_ulp_bits;
}

// After a guarded call, in the block's mode: the memo for the next call's
// add, if that call comes with the same time_step. Keeps the old memo (still
// true) when this binade proves none: a tie, a sum outside the binade, a
// binade of the infinities and NaNs, of the negative subnormals or of tiny
// normals (below 2^-969, where the tie check would need subnormals), or one
// entirely at or above the sample period.
inline void learn_hold_increment(controller_record& st, double time_step)
{
    const double acc = st.sample_accumulator;
    const std::uint64_t acc_bits = bits_of(acc);
    const std::uint64_t binade = acc_bits >> BINADE_SHIFT;
    const std::uint64_t exponent = binade & EXPONENT_MASK;
    if (exponent == NON_FINITE_EXPONENT || binade == (SIGN_BINADE | SUBNORMAL_EXPONENT)) {
        return;
    }
    const double sum = acc + time_step;
    const std::uint64_t sum_bits = bits_of(sum);
    if ((sum_bits >> BINADE_SHIFT) != binade) {
        return;
    }
    const std::uint64_t first = binade << BINADE_SHIFT;
    std::uint64_t lowest = first;
    std::uint64_t highest = first | SIGNIFICAND_MASK;
    if (exponent != SUBNORMAL_EXPONENT) {
        if (exponent < LOWEST_TIE_CHECKED_EXPONENT || (sum_bits & SIGNIFICAND_MASK) == 0 ||
            was_tie(acc, time_step, sum, exponent)) {
            return;
        }
        lowest = first + 1;  // 2^e itself may be the rounding of a sum below the binade
    }
    if ((binade & SIGN_BINADE) == 0 && highest >= SAMPLE_PERIOD_BITS) {
        highest = SAMPLE_PERIOD_BITS - 1;  // from the sample period on, the call updates
    }
    if (highest < lowest) {
        return;
    }
    hold_increment& memo = st.hold;
    memo.step_bits = bits_of(time_step);
    memo.binade = binade;
    memo.increment = sum_bits - acc_bits;
    memo.lowest = lowest;
    memo.span = highest - lowest;
}

// One host call on st if it holds and the memo gives its add, in any
// floating-point mode and raising nothing: the accumulator, the references
// and output slots 0..22 exactly as controller_step writes them; true. False,
// with nothing written, for every other call: run it through the guard.
inline bool hold_without_fp_environment(controller_record& st, double sim_time, double time_step,
                                        double* __restrict outputs)
{
    const hold_increment& memo = st.hold;
    const std::uint64_t acc_bits = bits_of(st.sample_accumulator);
    if (bits_of(time_step) != memo.step_bits || (acc_bits >> BINADE_SHIFT) != memo.binade) {
        return false;
    }
    const std::uint64_t sum_bits = acc_bits + memo.increment;
    if (sum_bits - memo.lowest > memo.span) {
        return false;
    }
    st.sample_accumulator = double_of(sum_bits);
    const current_references refs = select_current_references_from_bits(bits_of(sim_time));
    st.id_ref = refs.id_ref;
    st.iq_ref = refs.iq_ref;
    write_held_outputs(st, outputs);
    return true;
}

// One host call in the block's mode (inside the guard): the step, then the
// memo for the next call.
inline void guarded_step(controller_record& st, double sim_time, double time_step, const double* inputs,
                         double* outputs)
{
    controller_step(st, sim_time, time_step, inputs, outputs);
    learn_hold_increment(st, time_step);
}

}  // namespace block
