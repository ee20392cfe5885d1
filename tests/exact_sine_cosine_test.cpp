// The block's correctly rounded sine and cosine, linked directly: values
// that MPFR rounds (gmpy2 in the binary64 format), the inputs outside the
// usual range, and agreement of its two independent paths. The bulk of the
// comparison with MPFR is tools/sincos_check (ctest -L sincos).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "bit_compare.h"
#include "control/exact_sine_cosine.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

struct mpfr_case {
    double x;
    double sin;  // MPFR's sin x rounded to nearest double
    double cos;
};

// Correctly rounded by MPFR: the block's first angle (the worked values), its
// angles at updates 83 and 84, the doubles nearest pi and pi/2 (tiny results),
// both sides of the tiny-argument cut and of the fast path's limit, large
// arguments up to the largest double, and the double nearest a multiple of
// pi/2 (cos = -4.7e-19).
const mpfr_case MPFR_CASES[] = {
    {0x1.34d4c48f3686fp-5, 0x1.34c20abf00188p-5, 0x1.ffa2dea8748abp-1},      // 0.037699111848000004
    {0x1.9083eee9bab72p+1, 0x1.9bc3944ad3bf4p-7, -0x1.fff5a6aeeb523p-1},     // 3.1290262833840012
    {-0x1.8ee8288e5118cp+1, -0x1.9bbb4214f2cfcp-6, -0x1.ffd69b26b01c8p-1},   // -3.116459912767999
    {0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53, -0x1.0000000000000p+0},    // 3.141592653589793
    {-0x1.921fb54442d18p+1, -0x1.1a62633145c07p-53, -0x1.0000000000000p+0},  // -3.141592653589793
    {0x1.921fb54442d18p+0, 0x1.0000000000000p+0, 0x1.1a62633145c07p-54},     // 1.5707963267948966
    {0x1.0000000000000p-1, 0x1.eaee8744b05f0p-2, 0x1.c1528065b7d50p-1},      // 0.5
    {0x1.fffffffffffffp-28, 0x1.fffffffffffffp-28, 0x1.0000000000000p+0},    // just below 2^-27
    {0x1.0000000000000p-27, 0x1.0000000000000p-27, 0x1.0000000000000p+0},    // 2^-27
    {0x1.8000000000000p-27, 0x1.8000000000000p-27, 0x1.fffffffffffffp-1},    // 1.5 * 2^-27: cos below 1
    {0x0.0000000000001p-1022, 0x0.0000000000001p-1022, 0x1.0000000000000p+0},  // the smallest subnormal
    {0x1.0000000000000p+14, -0x1.1eb0412ba4ffdp-1, -0x1.a835a25a9edd8p-1},   // 16384, the fast path's limit
    {0x1.0000000000001p+14, -0x1.1eb0412baba0bp-1, -0x1.a835a25a9a62cp-1},   // just above it
    {-0x1.0002000000000p+14, 0x1.c6f83df75b0b8p-1, -0x1.d5aa89a751131p-2},   // -16384.5
    {0x1.0f0cf064dd592p+73, -0x1.b453ab76bf397p-1, 0x1.0be2cef01c8f4p-1},    // 1e22
    {0x1.6ac5b262ca1ffp+849, 0x1.0000000000000p+0, -0x1.14ae72e6ba22fp-61},  // 6381956970095103 * 2^797
    {0x1.fffffffffffffp+1023, 0x1.452fc98b34e97p-8, -0x1.fffe62ecfab75p-1},  // the largest double
};

TEST(ExactSineCosine, MatchesMpfrOnBothPaths)
{
    for (const mpfr_case& c : MPFR_CASES) {
        SCOPED_TRACE("x = " + testing_support::describe(c.x));
        const control::sine_cosine e = control::exact_sine_cosine(c.x);
        EXPECT_BITS_EQ(e.sin, c.sin);
        EXPECT_BITS_EQ(e.cos, c.cos);
        control::sine_cosine a;
        EXPECT_TRUE(control::exact_sine_cosine_accurate(c.x, a));
        EXPECT_BITS_EQ(a.sin, c.sin);
        EXPECT_BITS_EQ(a.cos, c.cos);
        control::sine_cosine f;
        if (control::exact_sine_cosine_fast(c.x, f)) {  // where it decides, the same bits
            EXPECT_BITS_EQ(f.sin, c.sin);
            EXPECT_BITS_EQ(f.cos, c.cos);
        }
    }
}

TEST(ExactSineCosine, ZerosKeepTheirSignAndNonFiniteArgumentsGiveNaN)
{
    for (double zero : {0.0, -0.0}) {
        const control::sine_cosine e = control::exact_sine_cosine(zero);
        EXPECT_BITS_EQ(e.sin, zero);
        EXPECT_BITS_EQ(e.cos, 1.0);
    }
    for (double x : {NaN, INF, -INF}) {
        SCOPED_TRACE(testing_support::describe(x));
        const control::sine_cosine e = control::exact_sine_cosine(x);
        EXPECT_TRUE(e.sin != e.sin && e.cos != e.cos);
        control::sine_cosine f;
        EXPECT_TRUE(control::exact_sine_cosine_fast(x, f));  // decided: NaN
        EXPECT_TRUE(f.sin != f.sin && f.cos != f.cos);
        control::sine_cosine a;
        EXPECT_TRUE(control::exact_sine_cosine_accurate(x, a));
        EXPECT_TRUE(a.sin != a.sin && a.cos != a.cos);
    }
}

TEST(ExactSineCosine, FastPathDeclinesBeyondItsLimit)
{
    control::sine_cosine f;
    control::sine_cosine_expansion e;
    const double limit = control::EXACT_SINE_COSINE_FAST_LIMIT;
    EXPECT_TRUE(control::exact_sine_cosine_fast_expansion(limit, e));
    EXPECT_TRUE(control::exact_sine_cosine_fast_expansion(-limit, e));
    for (double x : {std::nextafter(limit, INF), -std::nextafter(limit, INF), 1e22}) {
        EXPECT_FALSE(control::exact_sine_cosine_fast(x, f)) << testing_support::describe(x);
        EXPECT_FALSE(control::exact_sine_cosine_fast_expansion(x, e)) << testing_support::describe(x);
    }
    EXPECT_FALSE(control::exact_sine_cosine_fast_expansion(control::EXACT_SINE_COSINE_TINY / 2, e));
}

// sin is odd and cos even, bit for bit, and the fast path (double-double) and
// the accurate path (fixed point) agree wherever the fast path decides: two
// independent evaluations and reductions, over a few turns of both signs.
TEST(ExactSineCosine, SymmetricAndBothPathsAgree)
{
    std::uint64_t state = 20261218;
    int fast_decided = 0;
    constexpr int ARGUMENTS = 20000;
    for (int k = 0; k < ARGUMENTS; ++k) {
        state = state * 6364136223846793005u + 1442695040888963407u;  // a fixed LCG: reproducible
        const double x = static_cast<double>(state >> 11) * 0x1p-53 * 40.0;  // [0, 40)
        SCOPED_TRACE("x = " + testing_support::describe(x));
        const control::sine_cosine p = control::exact_sine_cosine(x);
        const control::sine_cosine m = control::exact_sine_cosine(-x);
        ASSERT_BITS_EQ(m.sin, -p.sin);
        ASSERT_BITS_EQ(m.cos, p.cos);
        control::sine_cosine f;
        control::sine_cosine a;
        ASSERT_TRUE(control::exact_sine_cosine_accurate(x, a));
        if (control::exact_sine_cosine_fast(x, f)) {
            ++fast_decided;
            ASSERT_BITS_EQ(f.sin, a.sin);
            ASSERT_BITS_EQ(f.cos, a.cos);
        }
        ASSERT_BITS_EQ(p.sin, a.sin);
        ASSERT_BITS_EQ(p.cos, a.cos);
    }
    EXPECT_GT(fast_decided, ARGUMENTS * 99 / 100);  // the fast path decides nearly all
}

}  // namespace
