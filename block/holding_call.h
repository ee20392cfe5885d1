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
//     is no tie, which proves k for every accumulator of the binade; with it
//     the range of accumulators whose R = M + k lies in [2^52 + 1, 2^53 - 1]
//     and, in a positive binade, below the sample period;
//   - hold_without_fp_environment takes a call when the step's bits are the
//     memo's and the accumulator is in its range: the exact sum is within
//     u/2 of R u (and no tie, since the step and u are the memo's), hence
//     inside the binade, so R u is the rounded sum; and the call holds.
// In the binade of +0 and the positive subnormals (exponent field 0) every
// double is a multiple of 2^-1074 and every sum below 2^-1022 is exact, so
// there the step's own bits are the increment and R = 0 (+0, as an exact
// cancellation rounds) is a result like any other. (The negative one is not
// learnt: -d + d is +0, whose bits are not -d's plus an increment.)
//
// All zeros (a fresh record) is the memo "+0 + +0 = +0, which holds": true.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "block/controller_state.h"
#include "block/controller_step.h"
#include "block/reference_schedule.h"
#include "control/sample_period.h"
#include "dq_block_contract.h"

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

// In a guarded call, in the block's mode: into memo, the memo for the next
// call's add to the accumulator acc that this call leaves, if that call
// comes with the same time_step. Keeps the old memo (still
// true) when this binade proves none: a tie, a sum outside the binade, a
// binade of the infinities and NaNs, of the negative subnormals or of tiny
// normals (below 2^-969, where the tie check would need subnormals), or one
// whose every sum is at or above the sample period.
inline void learn_hold_increment(hold_increment& memo, double acc, double time_step)
{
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
    // The sums the memo may give, as offsets in the binade (below 2^52).
    std::int64_t lowest_sum = 0;
    std::int64_t highest_sum = static_cast<std::int64_t>(SIGNIFICAND_MASK);
    if (exponent != SUBNORMAL_EXPONENT) {
        if (exponent < LOWEST_TIE_CHECKED_EXPONENT || (sum_bits & SIGNIFICAND_MASK) == 0 ||
            was_tie(acc, time_step, sum, exponent)) {
            return;
        }
        lowest_sum = 1;  // 2^e itself may be the rounding of a sum below the binade
    }
    const std::uint64_t first = binade << BINADE_SHIFT;
    if ((binade & SIGN_BINADE) == 0 && first + static_cast<std::uint64_t>(highest_sum) >= SAMPLE_PERIOD_BITS) {
        highest_sum = static_cast<std::int64_t>(SAMPLE_PERIOD_BITS - first) - 1;  // from there on, the call updates
    }
    // The accumulators of the binade whose sums those are: offsets and the
    // increment are below 2^52 in magnitude.
    const std::uint64_t increment = sum_bits - acc_bits;
    const std::int64_t offset = static_cast<std::int64_t>(sum_bits - first) - static_cast<std::int64_t>(acc_bits - first);
    const std::int64_t lowest = std::max<std::int64_t>(0, lowest_sum - offset);
    const std::int64_t highest = std::min<std::int64_t>(static_cast<std::int64_t>(SIGNIFICAND_MASK), highest_sum - offset);
    if (highest < lowest) {
        return;
    }
    memo.step_bits = bits_of(time_step);
    memo.increment = increment;
    memo.lowest = first + static_cast<std::uint64_t>(lowest);
    memo.span = static_cast<std::uint64_t>(highest - lowest);
}

// The same for st's accumulator as it is.
inline void learn_hold_increment(controller_record& st, double time_step)
{
    learn_hold_increment(st.hold, st.sample_accumulator, time_step);
}

// Host calls first, first + 1, ... on st (call k: sim_time[k],
// time_step[k], its outputs at outputs + k * DQ_OUTPUT_SLOTS), for as long
// as each holds and the memo gives its add, in any floating-point mode and
// raising nothing: the accumulator, the references and output slots 0..22
// exactly as controller_step writes them. Returns the first call it does not
// take, with nothing of it written (n if it takes them all): run that one
// through the guard. The outputs overlap neither the record nor the other
// arrays.
inline std::size_t hold_without_fp_environment(controller_record& st, std::size_t first, std::size_t n,
                                               const double* sim_time, const double* time_step,
                                               double* __restrict outputs)
{
    const hold_increment memo = st.hold;
    std::uint64_t acc_bits = bits_of(st.sample_accumulator);
    current_references refs{};
    std::size_t k = first;
    for (; k < n; ++k) {
        if (bits_of(time_step[k]) != memo.step_bits || acc_bits - memo.lowest > memo.span) {
            break;
        }
        acc_bits = acc_bits + memo.increment;
        refs = select_current_references_from_bits(bits_of(sim_time[k]));
        write_held_outputs(st, refs, outputs + k * DQ_OUTPUT_SLOTS);
    }
    if (k != first) {
        st.sample_accumulator = double_of(acc_bits);
        st.id_ref = refs.id_ref;
        st.iq_ref = refs.iq_ref;
    }
    return k;
}

// One host call as above: true if it held, false (nothing written) for one
// to run through the guard.
inline bool hold_without_fp_environment(controller_record& st, double sim_time, double time_step,
                                        double* __restrict outputs)
{
    return hold_without_fp_environment(st, 0, 1, &sim_time, &time_step, outputs) == 1;
}

// An updating call's memo for the next call, update and outputs: one
// out-of-line function, as in controller_step, so that the updating call
// reaches it by a tail call. The memo is learnt first, from the accumulator
// that the update will leave (the update's own subtraction, the same bits),
// so that its work overlaps the update's chain instead of following it.
DQ_BLOCK_NOINLINE inline void update_write_and_learn(controller_record& st, double time_step,
                                                     const double* __restrict inputs, double* __restrict outputs)
{
    learn_hold_increment(st.hold, st.sample_accumulator - control::SAMPLE_PERIOD, time_step);
    control_update(st, inputs);
    write_outputs(st, outputs);
}

// One host call in the block's mode (inside the guard): controller_step's
// four steps in its order, then the memo for the next call.
inline void guarded_step(controller_record& st, double sim_time, double time_step, const double* inputs,
                         double* outputs)
{
    st.sample_accumulator = st.sample_accumulator + time_step;

    const current_references refs = select_current_references(sim_time);
    st.id_ref = refs.id_ref;
    st.iq_ref = refs.iq_ref;

    if (st.sample_accumulator >= control::SAMPLE_PERIOD) {
        update_write_and_learn(st, time_step, inputs, outputs);
        return;
    }
    write_held_outputs(st, refs, outputs);
    learn_hold_increment(st, time_step);
}

}  // namespace block
