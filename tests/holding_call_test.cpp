// The holding call without the floating-point guard (block/holding_call.h)
// against the guarded step:
//   - the reference stage from the time's bits against the comparisons;
//   - every learnt increment against the rounded add, for every accumulator
//     the memo takes and for those just outside its range: random and
//     constructed cases (ties, binade edges, subnormals, zeros, NaN and
//     infinities, negative steps and accumulators, the sample period);
//   - call sequences, call for call, against controller_step alone;
//   - the holding call in every host floating-point mode, which it must
//     neither feel nor touch.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bit_compare.h"
#include "block/controller_step.h"
#include "block/fp_environment.h"
#include "block/holding_call.h"
#include "dq_block_contract.h"
#include "tools/fp_modes/fp_modes.h"

namespace {

using block::bits_of;
using block::controller_record;
using block::double_of;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double PERIOD = 0.0001;  // [s] the block's update period
// For example 1.0 has E = 1023 and M = 2^52, and 2^52 * 2^(1023 - 1075) is 1. So E - 1075 is also
// the power of two of one unit in the last place.
constexpr int EXPONENT_BIAS = 1075;  // a double's M * 2^(E - 1075) with M its 53-bit significand

// ---- in the block's mode -----------------------------------------------------

BLOCK_FP_BOUNDARY double sum_in_block_mode(double a, double b)
{
    return a + b;
}

// The expected value of every learnt-increment check: the plain add, done between entering and
// leaving the block's mode. The add has a function of its own behind BLOCK_FP_BOUNDARY, so the
// mode is set before it and restored after it.
double rounded_sum(double a, double b)
{
    const block::fp_caller_state caller = block::enter_block_fp_environment();
    const double s = sum_in_block_mode(a, b);
    block::leave_block_fp_environment(caller);
    return s;
}

BLOCK_FP_BOUNDARY void learn_in_block_mode(controller_record& st, double step)
{
    block::learn_hold_increment(st, step);
}

// Learns from the accumulator already in st, so the caller sets sample_accumulator first. The
// result goes to st.hold, and check_case reads an unchanged st.hold as nothing learnt.
void learn(controller_record& st, double step)
{
    const block::fp_caller_state caller = block::enter_block_fp_environment();
    learn_in_block_mode(st, step);
    block::leave_block_fp_environment(caller);
}

// The step as the block had it before the holding call: controller_step alone.
BLOCK_FP_BOUNDARY void reference_step_in_block_mode(controller_record& st, double t, double h, const double* in,
                                                    double* out)
{
    block::controller_step(st, t, h, in, out);
}

// Unlike the reference above, this goes through guarded_step, the path that entry_call takes when
// the holding call refuses.
BLOCK_FP_BOUNDARY void guarded_step_in_block_mode(controller_record& st, double t, double h, const double* in,
                                                  double* out)
{
    block::guarded_step(st, t, h, in, out);
}

void reference_call(controller_record& st, double t, double h, const double* in, double* out)
{
    const block::fp_caller_state caller = block::enter_block_fp_environment();
    reference_step_in_block_mode(st, t, h, in, out);
    block::leave_block_fp_environment(caller);
}

// One call as simuser and dq_controller_step make it; true if it went
// without the guard.
bool entry_call(controller_record& st, double t, double h, const double* in, double* out)
{
    // A refused holding call hands the same record and arguments to the guarded step, which then
    // makes the whole call. The refusal must therefore leave nothing in st that the guarded step
    // would not expect.
    if (block::hold_without_fp_environment(st, t, h, out)) {
        return true;
    }
    const block::fp_caller_state caller = block::enter_block_fp_environment();
    guarded_step_in_block_mode(st, t, h, in, out);
    block::leave_block_fp_environment(caller);
    return false;
}

// ---- the reference stage -------------------------------------------------------------

TEST(ReferenceStageFromBits, IsTheComparisonsStageForEveryKindOfDouble)
{
    std::vector<double> times = {0.0, -0.0, 0.2, 0.5, -0.2, -0.5, 1e-300, -1e-300, DBL_MIN, -DBL_MIN,
                                 std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
                                 DBL_MAX, -DBL_MAX, INF, -INF, NaN, -NaN, 0.1999, 1e9};
    constexpr int NEIGHBOURS = 1000;  // doubles on each side of every edge
    // Both signs of each neighbour are added, so the mirror images -0.2 and -0.5 are covered too.
    // At INF the upward walk stays at INF, while the downward one gives the largest finite
    // doubles.
    for (double edge : {0.2, 0.5, 0.0, INF, DBL_MIN}) {
        double below = edge;
        double above = edge;
        for (int k = 0; k < NEIGHBOURS; ++k) {
            below = std::nextafter(below, -INF);
            above = std::nextafter(above, INF);
            for (double x : {below, above}) {
                times.push_back(x);
                times.push_back(-x);
            }
        }
    }
    // With the exponent field all ones, a nonzero payload makes a NaN and a zero one an infinity.
    // These payloads are the lowest bit alone, the top bit alone and all 52 bits, each with both
    // signs.
    for (std::uint64_t payload : {std::uint64_t{1}, std::uint64_t{0x8000000000000}, std::uint64_t{0xFFFFFFFFFFFFF}}) {
        times.push_back(double_of(0x7FF0000000000000ull | payload));
        times.push_back(double_of(0xFFF0000000000000ull | payload));
    }
    // The fixed seed makes a failure repeatable. Random bit patterns spread over all exponents, so
    // few of them land near the breakpoints at 0.2 and 0.5; the uniform times from -0.1 to 1.0
    // below fill that gap.
    std::mt19937_64 random(21);
    for (int k = 0; k < 1000000; ++k) {
        times.push_back(double_of(random()));
    }
    std::uniform_real_distribution<double> realistic(-0.1, 1.0);
    for (int k = 0; k < 200000; ++k) {
        times.push_back(realistic(random));
    }
    int wrong = 0;
    for (double t : times) {
        const block::current_references by_comparison = block::select_current_references(t);
        const block::current_references by_bits = block::select_current_references_from_bits(bits_of(t));
        // Comparing bits rather than values keeps 0.0 and -0.0 apart and would let a NaN equal
        // itself.
        if (bits_of(by_comparison.id_ref) != bits_of(by_bits.id_ref) ||
            bits_of(by_comparison.iq_ref) != bits_of(by_bits.iq_ref)) {
            // The count goes up for every mismatch, but only the first five are printed.
            if (wrong++ < 5) {
                ADD_FAILURE() << "sim_time " << testing_support::describe(t);
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

// ---- the learnt increment against the rounded add --------------------------------------

struct add_case {
    const char* kind;
    double acc;
    double step;
    bool tie;  // step / u of acc's binade has the fraction 1/2: nothing may be learnt
};

// The significand field leaves out the implicit leading bit and must fit below the exponent, since
// the two are simply or-ed together. Exponents run from 1 to 2046; 1023 with a field of 0 gives
// 1.0.
double positive_normal(std::uint64_t significand_field, std::uint64_t exponent)
{
    return double_of((exponent << block::BINADE_SHIFT) | significand_field);
}

// ±(q + num / 2^32) units in the last place of the binade of biased exponent
// e, exactly (q below 2^21); a tie when num is 2^31.
constexpr int FRACTION_BITS = 32;
constexpr std::uint64_t HALF_FRACTION = std::uint64_t{1} << (FRACTION_BITS - 1);

// With q below 2^21 the integer (q << 32) | num has at most 53 bits, so turning it into a double
// loses nothing. For q = 3, num = 2^31 and e = 1023 the step is 3.5 units of 2^-52, a tie.
double ulps(std::uint64_t q, std::uint64_t num, std::uint64_t e, bool negative)
{
    const double magnitude =
        std::ldexp(static_cast<double>((q << FRACTION_BITS) | num), static_cast<int>(e) - EXPONENT_BIAS - FRACTION_BITS);
    return negative ? -magnitude : magnitude;
}

std::vector<add_case> constructed_cases(std::mt19937_64& random)
{
    std::vector<add_case> cases;
    // the tiny normals without the tie check, the lowest with it, realistic
    // accumulators (2^-24 to the sample period's binade, 1009), 1, the largest
    const std::uint64_t exponents[] = {1, 2, 53, 54, 55, 999, 1000, 1003, 1005, 1008, 1009, 1010, 1023, 2046};
    const std::uint64_t significands[] = {0, 1, 2, block::SIGNIFICAND_MASK - 1, block::SIGNIFICAND_MASK};
    // Numerators over 2^32: 0, 1/2, 1/4, 3/4, the neighbours of 1/2 on both sides, and the
    // smallest and largest fractions. The neighbours of 1/2 must round one way each, and only 1/2
    // itself is a tie.
    const std::uint64_t fractions[] = {0, HALF_FRACTION, HALF_FRACTION / 2, 3 * HALF_FRACTION / 2, HALF_FRACTION - 1,
                                       HALF_FRACTION + 1, 1, 2 * HALF_FRACTION - 1};
    std::uniform_int_distribution<std::uint64_t> any_significand(0, block::SIGNIFICAND_MASK);
    std::uniform_int_distribution<std::uint64_t> small_q(0, 255);
    std::uniform_int_distribution<std::uint64_t> large_q(0, (std::uint64_t{1} << 20) - 1);
    std::uniform_int_distribution<std::uint64_t> any_fraction(0, 2 * HALF_FRACTION - 1);
    for (std::uint64_t e : exponents) {
        for (int k = 0; k < 400; ++k) {
            // The first five cases of each exponent take the ends of the binade, the others a
            // random place in it.
            const std::uint64_t m = k < 5 ? significands[k] : any_significand(random);
            // Different divisors for the signs, q and the fraction keep them from changing in
            // lockstep. The accumulator is negative for k = 15 to 19, 35 to 39 and so on.
            const bool negative_acc = (k / 5) % 4 == 3;
            const double magnitude = positive_normal(m, e);
            const double acc = negative_acc ? -magnitude : magnitude;
            const std::uint64_t q = k % 3 == 0 ? static_cast<std::uint64_t>(k % 4) : (k % 3 == 1 ? small_q(random) : large_q(random));
            const std::uint64_t num = k % 2 == 0 ? fractions[(k / 2) % 8] : any_fraction(random);
            const bool negative_step = (k / 7) % 2 == 1;
            // The flag compares num itself, so a tie drawn at random is marked as well. For even k
            // the fraction comes from the table; k = 2 takes fractions[1], which is 1/2.
            cases.push_back({"constructed", acc, ulps(q, num, e, negative_step), num == HALF_FRACTION});
            // to the binade's edges: the step that lands on its top, on
            // 2^e, and past them, with and without a half unit
            const std::uint64_t to_top = block::SIGNIFICAND_MASK - m;
            // The first two distances go up and the last two down in magnitude. For m =
            // SIGNIFICAND_MASK - 1, one unit reaches the top of the binade and two reach the next
            // power of two; m units down reach 2^e and m + 1 leave the binade.
            for (std::uint64_t whole : {to_top, to_top + 1, m, m + 1}) {
                for (bool half : {false, true}) {
                    // The step is built from 2 * whole + 1, which must fit in 53 bits. That fails
                    // only for whole = 2^52, where 2^53 + 1 would be rounded and the step would no
                    // longer be the tie that its flag claims.
                    if (half && 2 * whole + 1 > block::SIGNIFICAND_MASK * 2 + 1) {
                        continue;  // not a double
                    }
                    const bool down = whole == m || whole == m + 1;
                    const double step_magnitude =
                        std::ldexp(static_cast<double>(2 * whole + (half ? 1 : 0)), static_cast<int>(e) - EXPONENT_BIAS - 1);
                    // True here means that the step is negative, whatever the accumulator's sign.
                    // Going down in magnitude takes a negative step from a positive accumulator
                    // but a positive step from a negative one, hence the inequality.
                    const bool toward_zero = down != negative_acc;
                    cases.push_back({"binade edge", acc, toward_zero ? -step_magnitude : step_magnitude, half});
                }
            }
        }
    }
    return cases;
}

// Crosses 11 accumulators with 9 steps. The step index moves on only after all the accumulators
// have had their turn, so 99 cases cover every pair and 3000 cases cover them about 30 times, with
// new random subnormals each time.
std::vector<add_case> subnormal_and_zero_cases(std::mt19937_64& random)
{
    const double denorm_min = std::numeric_limits<double>::denorm_min();
    std::uniform_int_distribution<std::uint64_t> any_subnormal(1, block::SIGNIFICAND_MASK);
    std::vector<add_case> cases;
    for (int k = 0; k < 3000; ++k) {
        const double accs[] = {0.0, -0.0, double_of(any_subnormal(random)), -double_of(any_subnormal(random)),
                               denorm_min, DBL_MIN, 1e-6, -1e-6, PERIOD, INF, NaN};
        // The last step is a random significand shifted right by 30 bits, so at most 2^22 - 1 of
        // the smallest units, and now and then 0.
        const double steps[] = {0.0, -0.0, double_of(any_subnormal(random)), -double_of(any_subnormal(random)),
                                denorm_min, -denorm_min, DBL_MIN, -DBL_MIN, double_of(any_subnormal(random) >> 30)};
        cases.push_back({"subnormal or zero", accs[k % 11], steps[(k / 11) % 9], false});
    }
    return cases;
}

// Crosses every accumulator with every step. Sums such as DBL_MAX + DBL_MAX overflow to infinity,
// while opposite infinities give a NaN. The ordinary values among them matter too, because the
// test wants at least one learnt memo from each family.
std::vector<add_case> special_cases()
{
    std::vector<add_case> cases;
    const double accs[] = {NaN, -NaN, INF, -INF, DBL_MAX, -DBL_MAX, 1.5e308, 3e-6, -3e-6, 0.0};
    const double steps[] = {NaN, -NaN, INF, -INF, DBL_MAX, -DBL_MAX, 1.5e308, 1e-6, -1e-6, 0.0};
    for (double acc : accs) {
        for (double step : steps) {
            cases.push_back({"NaN, infinite or huge", acc, step, false});
        }
    }
    return cases;
}

std::vector<add_case> realistic_cases(std::mt19937_64& random)
{
    std::vector<add_case> cases;
    // Going to 1.2 periods puts some accumulators past the point where an update is due, where a
    // holding call must not be taken.
    std::uniform_real_distribution<double> accumulator(0.0, 1.2 * PERIOD);
    std::uniform_real_distribution<double> any_step(1e-9, PERIOD);
    const double steps[] = {1e-6, 1e-5, 2.5e-5, 3.7e-6, 1e-7, 5e-5, 0.0};
    for (int k = 0; k < 100000; ++k) {
        const double step = k % 8 == 7 ? any_step(random) : steps[k % 7];
        // Every fifth step is negated, which also turns some zero steps into -0.0, for example at
        // k = 34.
        cases.push_back({"realistic", accumulator(random), k % 5 == 4 ? -step : step, false});
    }
    // just below and above the sample period, with steps of a few units
    double below = PERIOD;
    // Walks down the 64 doubles below the period, in units of u. From one unit below, a step of 1
    // unit lands exactly on the period, so the call may not hold; from two units below it still
    // may. A step of 70.5 units passes the period from all 64.
    for (int k = 0; k < 64; ++k) {
        below = std::nextafter(below, 0.0);
        const double u = PERIOD - std::nextafter(PERIOD, 0.0);
        for (double units : {0.5, 1.0, 1.5, 2.0, 3.0, 70.5}) {
            cases.push_back({"sample period", below, units * u, units != std::floor(units)});
        }
    }
    return cases;
}

std::vector<add_case> random_bit_cases(std::mt19937_64& random)
{
    std::vector<add_case> cases;
    for (int k = 0; k < 100000; ++k) {
        const std::uint64_t acc = random();
        // a step of up to the accumulator's own size, often one that keeps
        // the sum in the binade
        const std::uint64_t step = k % 2 == 0 ? random() : (acc & ~block::SIGNIFICAND_MASK) - (random() % (std::uint64_t{60} << 52));
        // Ties are not flagged in this family. A memo learnt from one would still be compared with
        // the rounded sums in check_case.
        cases.push_back({"random bits", double_of(acc), double_of(step), false});
    }
    return cases;
}

// The first three counters count cases, while taken and refused count the accumulators tried with
// the learnt memos. One case can add many to wrong, one for each accumulator that fails.
struct add_tally {
    long cases = 0;
    long learnt = 0;
    long ties = 0;
    long taken = 0;
    long refused = 0;
    long wrong = 0;
};

// The accumulators to try with one memo: both ends of its range and their
// outer neighbours, random ones inside, the learning one, and random ones of
// the learning one's binade.
std::vector<std::uint64_t> accumulators_to_try(const block::hold_increment& memo, double acc, std::mt19937_64& random)
{
    std::vector<std::uint64_t> bits = {memo.lowest,     memo.lowest + 1,         memo.lowest - 1,
                                       memo.lowest + memo.span, memo.lowest + memo.span - 1, memo.lowest + memo.span + 1,
                                       bits_of(acc)};
    std::uniform_int_distribution<std::uint64_t> inside(0, memo.span);
    std::uniform_int_distribution<std::uint64_t> in_binade(0, block::SIGNIFICAND_MASK);
    for (int k = 0; k < 24; ++k) {
        bits.push_back(memo.lowest + inside(random));
        bits.push_back((bits_of(acc) & ~block::SIGNIFICAND_MASK) | in_binade(random));
    }
    return bits;
}

// Learns a memo from the case's accumulator and step, then replays that memo on many accumulators.
// A taken call must give the bits of the rounded sum, and a refused one must lie outside the
// memo's range. A case that learns nothing passes here; the test's totals make sure that this does
// not happen for all of them.
void check_case(const add_case& c, std::mt19937_64& random, add_tally& tally)
{
    ++tally.cases;
    tally.ties += c.tie ? 1 : 0;
    // a memo no learning writes: its step is a NaN, which is never learnt
    const block::hold_increment untouched = {bits_of(NaN), 1, 2, 3};
    controller_record st{};
    st.sample_accumulator = c.acc;
    st.hold = untouched;
    learn(st, c.step);
    const block::hold_increment memo = st.hold;
    // Learning writes the memo only on success, so unchanged bytes mean that nothing was learnt.
    if (std::memcmp(&memo, &untouched, sizeof memo) == 0) {
        return;
    }
    ++tally.learnt;
    // On a tie the rounding depends on whether the accumulator's last bit is even, so no single
    // increment holds for the whole binade.
    if (c.tie || memo.step_bits != bits_of(c.step)) {
        if (tally.wrong++ < 5) {
            ADD_FAILURE() << c.kind << ": learnt a memo for a tie or another step: acc "
                          << testing_support::describe(c.acc) << ", step " << testing_support::describe(c.step);
        }
        return;
    }
    for (std::uint64_t a : accumulators_to_try(memo, c.acc, random)) {
        // A new record for each accumulator, since a taken call overwrites the accumulator in it.
        controller_record r{};
        r.sample_accumulator = double_of(a);
        r.hold = memo;
        double out[DQ_OUTPUT_SLOTS];
        const bool taken = block::hold_without_fp_environment(r, 0.0, c.step, out);
        // One unsigned comparison tests both ends. With lowest = 10 and span = 5, 15 gives 5 and
        // is inside, while 9 wraps to 2^64 - 1 and is outside.
        const bool in_range = a - memo.lowest <= memo.span;
        const double sum = rounded_sum(double_of(a), c.step);
        // The range has to be exact in both directions: an accumulator inside it may not be
        // refused, even though a refusal would only cost the slower path. A taken sum must also
        // stay below the period, because reaching it means that an update is due.
        const bool right = taken ? (in_range && bits_of(r.sample_accumulator) == bits_of(sum) && !(sum >= PERIOD))
                                 : !in_range;
        if (!right && tally.wrong++ < 5) {
            ADD_FAILURE() << c.kind << ": memo learnt from acc " << testing_support::describe(c.acc) << " + step "
                          << testing_support::describe(c.step) << "; on acc " << testing_support::describe(double_of(a))
                          << (taken ? " gives " + testing_support::describe(r.sample_accumulator) : " is refused")
                          << ", the rounded sum is " << testing_support::describe(sum);
        }
        (taken ? tally.taken : tally.refused) += 1;
    }
}

add_tally check_cases(const std::vector<add_case>& cases, std::mt19937_64& random)
{
    add_tally tally;
    for (const add_case& c : cases) {
        check_case(c, random, tally);
    }
    return tally;
}

TEST(LearntIncrement, GivesTheRoundedSumForEveryAccumulatorItTakesAndTakesNoOther)
{
    // One generator serves the building of the cases and the choice of accumulators, so adding or
    // reordering draws changes all the later ones.
    std::mt19937_64 random(18);
    struct family {
        const char* name;
        std::vector<add_case> cases;
        bool learns;  // some of its cases must give a memo
    };
    const family families[] = {
        {"constructed (ties, binade edges, both signs)", constructed_cases(random), true},
        {"subnormal or zero", subnormal_and_zero_cases(random), true},
        {"NaN, infinite or huge", special_cases(), true},
        {"realistic", realistic_cases(random), true},
        {"random bits", random_bit_cases(random), true},
    };
    long ties = 0;
    for (const family& f : families) {
        SCOPED_TRACE(f.name);
        const add_tally t = check_cases(f.cases, random);
        EXPECT_EQ(t.wrong, 0);
        // These three keep the check from passing empty: a family that never learns, or whose
        // memos are always or never taken, would report no wrong result either.
        EXPECT_GT(t.learnt, 0) << "no case learnt a memo";
        EXPECT_GT(t.taken, 0) << "no accumulator taken";
        EXPECT_GT(t.refused, 0) << "no accumulator refused";
        ties += t.ties;
        std::printf("%-46s %7ld cases, %7ld learnt, %7ld ties; %8ld accumulators taken, %8ld refused\n", f.name,
                    t.cases, t.learnt, t.ties, t.taken, t.refused);
    }
    // Makes sure that the rule against learning from ties was really put to the test.
    EXPECT_GT(ties, 1000);
}

// Starts each case from an all-zero memo and asks for the same bytes afterwards. Negative zero
// belongs with the negative subnormals here, and DBL_MAX + DBL_MAX stands for sums that overflow.
TEST(LearntIncrement, NothingIsLearntFromNaNInfinitiesNegativeSubnormalsOrTinyNormals)
{
    const double cases[][2] = {{NaN, 1e-6}, {INF, 1e-6}, {-INF, 1e-6}, {1e-6, NaN}, {1e-6, INF},
                               {-1e-310, 1e-312}, {-0.0, 0.0}, {-0.0, -0.0}, {DBL_MIN, DBL_MIN / 8}, {1e-300, 1e-301},
                               {DBL_MAX, DBL_MAX}};
    for (const auto& c : cases) {
        controller_record st{};
        st.sample_accumulator = c[0];
        learn(st, c[1]);
        const block::hold_increment zero{};
        EXPECT_EQ(std::memcmp(&st.hold, &zero, sizeof zero), 0)
            << "acc " << testing_support::describe(c[0]) << ", step " << testing_support::describe(c[1]);
    }
}

TEST(LearntIncrement, AFreshRecordsMemoIsTrue)
{
    // all zeros: +0 + +0 holds at +0, and nothing else is taken
    controller_record st{};
    double out[DQ_OUTPUT_SLOTS];
    EXPECT_TRUE(block::hold_without_fp_environment(st, 0.0, 0.0, out));
    EXPECT_BITS_EQ(st.sample_accumulator, 0.0);
    // The memo matches the step by its bits, so -0.0 is refused although it compares equal to the
    // fresh memo's +0.0. The smallest subnormal differs from it by a single bit.
    for (double step : {-0.0, 1e-6, std::numeric_limits<double>::denorm_min()}) {
        controller_record fresh{};
        EXPECT_FALSE(block::hold_without_fp_environment(fresh, 0.0, step, out)) << step;
    }
}

// ---- call sequences against controller_step --------------------------------------------

using record_field = double controller_record::*;
// The record's state compared after each call. The memo in hold is not among these fields, as the
// reference is stepped by controller_step alone and its memo may differ from the candidate's.
constexpr record_field BLOCK_FIELDS[] = {
    &controller_record::sample_accumulator, &controller_record::id_ref,        &controller_record::iq_ref,
    &controller_record::theta,              &controller_record::id_meas,       &controller_record::iq_meas,
    &controller_record::id_integral,        &controller_record::iq_integral,   &controller_record::v_ref_a,
    &controller_record::v_ref_b,            &controller_record::v_ref_c,       &controller_record::upper_count_a,
    &controller_record::upper_count_b,      &controller_record::upper_count_c, &controller_record::lower_count_a,
    &controller_record::lower_count_b,      &controller_record::lower_count_c,
};

// Bit for bit; every NaN counts as one (its sign is not part of the
// block's results: two compilations of the same expression may differ in it).
bool same(double a, double b)
{
    // Apart from NaN the bits decide, so 0.0 and -0.0 count as different.
    return (std::isnan(a) && std::isnan(b)) || bits_of(a) == bits_of(b);
}

struct sequence {
    std::string name;
    std::vector<double> steps;  // [s] cycled through
    int calls;
    // Independent of the step given to the block, so that a run passes the breakpoints in few
    // calls: at 1e-5 per call, 60000 calls reach 0.6 s and pass 0.2 at call 20000.
    double time_per_call;  // [s] sim_time advances by this, from 0
    // A share of 0.0 demands nothing; such a sequence checks only the equality of the results.
    double fast_share;     // at least this share of the calls go without the guard
};

std::vector<sequence> sequences()
{
    const double denorm_min = std::numeric_limits<double>::denorm_min();
    return {
        {"1 us steps across both breakpoints", {1e-6}, 60000, 1e-5, 0.85},
        {"10 us steps", {1e-5}, 20000, 4e-5, 0.35},
        {"3.7 us steps", {3.7e-6}, 20000, 4e-5, 0.6},
        {"0.1 us steps", {1e-7}, 40000, 2e-5, 0.95},
        {"2^-20 s steps (exact sums)", {std::ldexp(1.0, -20)}, 20000, 4e-5, 0.8},
        {"zero steps", {0.0}, 2000, 1e-3, 0.99},
        {"negative zero steps", {-0.0}, 2000, 1e-3, 0.0},
        {"mixed steps", {1e-6, 2e-6, 1e-6, 3e-6, 1e-6, 1e-6, 5e-7}, 20000, 4e-5, 0.0},
        {"negative steps", {1e-6, 1e-6, -3e-6, 2e-6, -1e-6, -1e-6, -1e-6, -2e-6, -5e-6}, 20000, 4e-5, 0.0},
        {"steps of the smallest subnormal", {denorm_min}, 5000, 1e-4, 0.9},
        {"subnormal steps", {1e-310, 1e-310, -3e-311}, 5000, 1e-4, 0.0},
        {"a NaN step", {1e-6, 1e-6, 1e-6, NaN, 1e-6}, 3000, 1e-4, 0.0},
        {"an infinite step", {1e-6, INF, 1e-6, 1e-6}, 3000, 1e-4, 0.0},
        {"huge steps", {1e-6, 1e300, -1e300, 1e-6}, 3000, 1e-4, 0.0},
        {"steps of a third of the period", {PERIOD / 3}, 6000, 1e-4, 0.0},
        {"steps of the period", {PERIOD}, 3000, 1e-4, 0.0},
        {"steps of 1.5 periods", {1.5 * PERIOD}, 3000, 1e-4, 0.0},
    };
}

// The times of the calls: mostly advancing, now and then a time that is
// negative, -0, subnormal, NaN or infinite.
double time_of_call(const sequence& s, int k)
{
    const double odd_times[] = {-0.0, -1.0, 1e-310, NaN, INF, -INF, 0.2, 0.5};
    // Calls 96, 193, 290 and so on get an odd time, and after eight of them the list starts again.
    // As 97 is prime and longer than every step list, the odd times do not stay tied to one step
    // of a cycle.
    if (k % 97 == 96) {
        return odd_times[(k / 97) % 8];
    }
    return k * s.time_per_call;
}

TEST(HoldingCall, EveryCallEqualsTheGuardedStepBitForBit)
{
    for (const sequence& s : sequences()) {
        SCOPED_TRACE(s.name);
        // Both records live through the whole sequence, so a wrong bit left in the state by one
        // call can also show in later ones.
        controller_record candidate{};
        controller_record reference{};
        int fast = 0;
        std::string first;
        for (int k = 0; k < s.calls && first.empty(); ++k) {
            const double t = time_of_call(s, k);
            const double h = s.steps[static_cast<std::size_t>(k) % s.steps.size()];
            const double phase = 0.37 * k;
            // The inputs change from call to call, while the holding call is not even passed them.
            // Its outputs can come only from the record and the time, as they must between two
            // updates.
            const double in[DQ_INPUT_SLOTS] = {600.0 + (k % 7), 8.0 * std::sin(phase), 8.0 * std::sin(phase - 2.0),
                                               8.0 * std::sin(phase + 2.0)};
            double out_candidate[DQ_OUTPUT_SLOTS];
            double out_reference[DQ_OUTPUT_SLOTS];
            // Different fill values make a slot that neither side writes show up as a difference.
            std::fill(out_candidate, out_candidate + DQ_OUTPUT_SLOTS, -1.0);
            std::fill(out_reference, out_reference + DQ_OUTPUT_SLOTS, -2.0);
            fast += entry_call(candidate, t, h, in, out_candidate) ? 1 : 0;
            reference_call(reference, t, h, in, out_reference);
            for (int slot = 0; slot < DQ_OUTPUT_SLOTS && first.empty(); ++slot) {
                if (!same(out_candidate[slot], out_reference[slot])) {
                    first = "call " + std::to_string(k) + " slot " + std::to_string(slot) + ": " +
                            testing_support::describe(out_candidate[slot]) + ", guarded step " +
                            testing_support::describe(out_reference[slot]);
                }
            }
            for (record_field f : BLOCK_FIELDS) {
                if (first.empty() && !same(candidate.*f, reference.*f)) {
                    first = "call " + std::to_string(k) + ": record field " +
                            std::to_string(&f - BLOCK_FIELDS) + " is " + testing_support::describe(candidate.*f) +
                            ", guarded step " + testing_support::describe(reference.*f);
                }
            }
        }
        EXPECT_EQ(first, "");
        // Guards against a holding call that is correct but hardly ever taken. A sequence stopped
        // early by a difference can miss its share as well, so read the first difference before
        // this count.
        EXPECT_GE(fast, static_cast<int>(s.fast_share * s.calls)) << "of " << s.calls << " calls without the guard";
        std::printf("%-40s %6d calls, %5.1f %% without the guard\n", s.name.c_str(), s.calls,
                    100.0 * fast / s.calls);
    }
}

// ---- in every host mode ---------------------------------------------------------------

// A record ready for a holding call that the memo takes, and the call.
struct prepared_hold {
    const char* name;
    controller_record record;
    double time_step;
};

std::vector<prepared_hold> prepared_holds()
{
    std::vector<prepared_hold> holds;
    const double in[DQ_INPUT_SLOTS] = {600, 10, -5, -5};
    double out[DQ_OUTPUT_SLOTS];
    struct start {
        const char* name;
        double step;
        int calls;
    };
    // inexact sums (the rounding direction and the inexact exception would
    // change them), subnormal ones (flush-to-zero and denormals-are-zero
    // would), and the fresh record's zero step; after the given calls, as
    // many more as it takes until the memo takes the next
    const start starts[] = {{"1 us steps after an update", 1e-6, 105},
                            {"3.7 us steps", 3.7e-6, 7},
                            {"negative steps", -1e-6, 5},
                            {"subnormal steps", 3e-312, 4},
                            {"zero steps on a fresh record", 0.0, 0}};
    constexpr int MORE_CALLS = 1000;
    for (const start& s : starts) {
        prepared_hold h{s.name, {}, s.step};
        for (int k = 0; k < s.calls + MORE_CALLS; ++k) {
            // The trial runs on a copy, because a taken holding call moves the accumulator on and
            // the stored record must still be the one before the call.
            controller_record copy = h.record;
            // The trial starts only after the given number of calls. For the fresh record that
            // number is 0, so the first trial takes it and the record stays all zeros.
            if (k >= s.calls && block::hold_without_fp_environment(copy, 0.0, s.step, out)) {
                break;
            }
            entry_call(h.record, 1e-3 * k, s.step, in, out);
        }
        // If no trial succeeds within the extra calls, the record is stored all the same, and the
        // assertion on plain.taken in the test below reports it.
        holds.push_back(h);
    }
    return holds;
}

// Carries the arguments and results of one holding call through the single void pointer that
// call_in_mode hands on.
struct hold_in_mode {
    controller_record record;
    double sim_time;
    double time_step;
    double outputs[DQ_OUTPUT_SLOTS];
    bool taken;
};

void forward_hold(void* context)
{
    hold_in_mode* h = static_cast<hold_in_mode*>(context);
    h->taken = block::hold_without_fp_environment(h->record, h->sim_time, h->time_step, h->outputs);
}

TEST(HoldingCall, IsTakenInEveryHostModeWithTheSameBitsAndTouchesNoFlag)
{
    std::vector<std::string> unsupported;
    const std::vector<fp_modes::mode> modes = fp_modes::host_modes(unsupported);
    ASSERT_GT(modes.size(), 1u);
    // The test's own state is read before any mode is set and passed to every call_in_mode.
    const fp_modes::fp_state host = fp_modes::read_state();
    // the schedule's stages, and the times whose comparisons raise flags
    const double times[] = {0.1, 0.3, 0.7, -0.0, 1e-310, NaN, -INF, INF};
    int checked = 0;
    for (const prepared_hold& p : prepared_holds()) {
        SCOPED_TRACE(p.name);
        for (double t : times) {
            // The expected result, from the same call in the test's own mode. Each run gets its
            // own copy of the record, since the call changes it.
            hold_in_mode plain{p.record, t, p.time_step, {}, false};
            forward_hold(&plain);
            ASSERT_TRUE(plain.taken) << "sim_time " << t;
            for (const fp_modes::mode& m : modes) {
                // With no flag set beforehand, a flag that the call raises becomes visible; with
                // all set, one that it clears does.
                for (fp_modes::flag_pattern flags :
                     {fp_modes::flag_pattern::none, fp_modes::flag_pattern::one, fp_modes::flag_pattern::all}) {
                    const fp_modes::fp_state set = fp_modes::with_flags(m.state, flags);
                    hold_in_mode h{p.record, t, p.time_step, {}, false};
                    const fp_modes::fp_state found = fp_modes::call_in_mode(set, host, forward_hold, &h);
                    EXPECT_TRUE(found == set) << m.name << ": set " << fp_modes::describe(set) << ", found "
                                              << fp_modes::describe(found);
                    EXPECT_TRUE(h.taken) << m.name;
                    // The whole record is compared as bytes, memo included, and a NaN's sign would
                    // count too, unlike in the sequence test.
                    EXPECT_EQ(std::memcmp(&h.record, &plain.record, sizeof h.record), 0) << m.name;
                    EXPECT_EQ(std::memcmp(h.outputs, plain.outputs, sizeof h.outputs), 0) << m.name;
                    ++checked;
                }
            }
        }
    }
    // Five records, eight times and three flag patterns with at least two modes make 240 checks or
    // more, so a lower count means that loops were skipped.
    EXPECT_GT(checked, 100);
}

}  // namespace
