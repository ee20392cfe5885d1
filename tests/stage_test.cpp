// The pure stages of an update, linked directly: angle, transforms, PI
// regulator and modulator, against their worked values.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "bit_compare.h"
#include "control/frame_transforms.h"
#include "control/pi_regulator.h"
#include "control/synchronous_angle.h"
#include "modulation/carrier_count_modulator.h"
#include "reference/worked_sequence.h"

namespace {

// Feeds the band split a NaN that does not come from a division.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The worked sequence's first update, stage by stage, and the outputs of
// the first two (reference/worked_sequence.h).
constexpr worked_sequence::first_update U1 = worked_sequence::FIRST_UPDATE;
constexpr worked_sequence::second_update U2 = worked_sequence::SECOND_UPDATE;
// Rows of the output table, indexed by the DQ_OUT_ slot constants.
constexpr const double* OUT1 = worked_sequence::OUTPUTS[0];
constexpr const double* OUT2 = worked_sequence::OUTPUTS[1];
// Sine and cosine come from the table, so the transform tests of the first update do not depend on
// the math library.
constexpr double S1 = U1.sin_theta;
constexpr double C1 = U1.cos_theta;

// Checks the step and the wrap of the angle on both sides of the threshold, down to neighbouring
// doubles.
TEST(AdvanceAngle, WrapsExactlyAtTheThreshold)
{
    using control::advance_angle;
    EXPECT_BITS_EQ(advance_angle(0.0), U1.theta);
    // 3.12903 + 0.03770 = 3.16673 is past the threshold, so one turn of about 6.28319 comes off
    // and leaves -3.11646.
    EXPECT_BITS_EQ(advance_angle(3.1290262833840012), -3.116459912767999);

    // The largest angle whose successor lands exactly on the threshold wraps;
    // the one below it does not.
    double x = control::PI_APPROX - control::ANGLE_STEP;
    // The subtraction above is rounded, so x is only a first guess. This loop climbs until the sum
    // reaches the threshold, and the next one descends while the double below still reaches it; x
    // ends as the smallest double whose sum does.
    while (x + control::ANGLE_STEP < control::PI_APPROX) {
        x = std::nextafter(x, 4.0);
    }
    while (std::nextafter(x, 0.0) + control::ANGLE_STEP >= control::PI_APPROX) {
        x = std::nextafter(x, 0.0);
    }
    // Without exact equality here the test would not show that landing on the threshold already
    // wraps.
    ASSERT_EQ(x + control::ANGLE_STEP, control::PI_APPROX);
    EXPECT_BITS_EQ(advance_angle(x), control::PI_APPROX - control::TWO_PI_APPROX);
    const double below = std::nextafter(x, 0.0);
    EXPECT_BITS_EQ(advance_angle(below), below + control::ANGLE_STEP);
    EXPECT_LT(advance_angle(below), control::PI_APPROX);
}

// The rows follow alpha = (2a - b - c) / 3 and beta = (b - c) * 0.57735026918963. For 10, -5, -5
// that is 30 / 3 = 10 and 0.
TEST(ClarkeTransform, WorkedValues)
{
    struct row {
        double ia, ib, ic, alpha, beta;
    };
    const row rows[] = {
        {10, -5, -5, U1.alpha, U1.beta},  // the worked first update
        {0, 0, 0, 0, 0},
        {1, 1, 1, 0, 0},            // common mode only
        {4, 1, 1, 2, 0},            // not assumed to sum to zero: (8 - 1 - 1) / 3
        {0, 1, -1, 0, 2 * 0.57735026918963},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.ia << ", " << r.ib << ", " << r.ic);
        const control::alpha_beta ab = control::clarke_transform(r.ia, r.ib, r.ic);
        EXPECT_BITS_EQ(ab.alpha, r.alpha);
        EXPECT_BITS_EQ(ab.beta, r.beta);
    }
}

// With beta zero, d is alpha times the cosine, 10 * 0.99929 = 9.9929, and q is minus alpha times
// the sine, -0.3769.
TEST(ParkTransform, WorkedValuesOfTheFirstUpdate)
{
    const control::dq_pair dq = control::park_transform(U1.alpha, U1.beta, S1, C1);
    EXPECT_BITS_EQ(dq.d, U1.d);
    EXPECT_BITS_EQ(dq.q, U1.q);
    // 0.3 and 0.7 are not the sine and cosine of one angle; a zero vector must give zero for both
    // regardless.
    const control::dq_pair zero = control::park_transform(0, 0, 0.3, 0.7);
    EXPECT_BITS_EQ(zero.d, 0.0);
    EXPECT_BITS_EQ(zero.q, 0.0);
}

TEST(InverseTransforms, WorkedValuesOfTheFirstUpdate)
{
    const control::alpha_beta ab = control::inverse_park_transform(U1.v_d, U1.v_q, S1, C1);
    EXPECT_BITS_EQ(ab.alpha, U1.v_alpha);
    EXPECT_BITS_EQ(ab.beta, U1.v_beta);
    // Takes the table's alpha and beta, not the result above, so an error in the inverse Park step
    // does not also show up here.
    const control::abc_triple abc = control::inverse_clarke_transform(U1.v_alpha, U1.v_beta);
    EXPECT_BITS_EQ(abc.a, U1.v_a);
    EXPECT_BITS_EQ(abc.b, U1.v_b);
    EXPECT_BITS_EQ(abc.c, U1.v_c);
}

// The integrals are passed by reference and carry over, so the order of the calls matters. On the
// d axis the first error is 1 - 9.99289 = -8.99289: the integral becomes -89.9289, and the output
// adds ten times the error to that updated integral, giving -179.858. The second error, -8.97159,
// moves the integral to -179.645 and the output to -269.361.
TEST(PiRegulator, TwoUpdatesOfTheWorkedSequence)
{
    double id_integral = 0;
    double iq_integral = 0;
    const double id_ref = OUT1[DQ_OUT_ID_REF];
    const double iq_ref = OUT1[DQ_OUT_IQ_REF];
    EXPECT_BITS_EQ(control::pi_regulate(id_ref, U1.d, id_integral), U1.v_d);
    EXPECT_BITS_EQ(id_integral, U1.d_integral);
    EXPECT_BITS_EQ(control::pi_regulate(iq_ref, U1.q, iq_integral), U1.v_q);
    EXPECT_BITS_EQ(iq_integral, U1.q_integral);

    EXPECT_BITS_EQ(control::pi_regulate(id_ref, U2.d, id_integral), U2.v_d);
    EXPECT_BITS_EQ(id_integral, U2.d_integral);
    EXPECT_BITS_EQ(control::pi_regulate(iq_ref, U2.q, iq_integral), U2.v_q);
    EXPECT_BITS_EQ(iq_integral, U2.q_integral);
}

TEST(PiRegulator, IntegratesAsErrorTimesGainThenTimesPeriod)
{
    // (e * 100000) * 0.0001 differs from e * 10 in the last bit for many e;
    // find one and check the regulator takes the written order.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> dist(-50.0, 50.0);
    int differing = 0;
    for (int k = 0; k < 1000; ++k) {
        const double e = dist(rng);
        // Starting from zero with a measured value of 0 makes the integral exactly one increment
        // of the error e.
        double integral = 0;
        control::pi_regulate(e, 0.0, integral);
        EXPECT_BITS_EQ(integral, (e * 100000.0) * 0.0001);
        differing += (e * 100000.0) * 0.0001 != e * 10.0;
    }
    // If no error told the two orders apart, the comparisons above would prove nothing about the
    // order.
    EXPECT_GT(differing, 0);
}

// With zero error the proportional part vanishes and nothing is added to the integral, so the
// output is the stored 42.125 to the last bit.
TEST(PiRegulator, AtTheReferenceTheIntegralHoldsAndIsTheOutput)
{
    double integral = 42.125;
    EXPECT_BITS_EQ(control::pi_regulate(7.5, 7.5, integral), 42.125);
    EXPECT_BITS_EQ(integral, 42.125);
}

// Runs the whole modulator from d and q voltages to counts. For phase b of the first update,
// (162.995 + 300) * 15000 / 600 = 11574.886, which splits into 7500 lower and 4074.886 upper.
TEST(Modulator, FirstAndSecondUpdateOfTheWorkedSequence)
{
    const double vdc = worked_sequence::CALLS[0].inputs[0];
    const modulation::modulator_output m1 = modulation::modulate({U1.v_d, U1.v_q}, S1, C1, vdc);
    EXPECT_BITS_EQ(m1.v_ref.a, OUT1[DQ_OUT_V_REF_A]);
    EXPECT_BITS_EQ(m1.v_ref.b, OUT1[DQ_OUT_V_REF_B]);
    EXPECT_BITS_EQ(m1.v_ref.c, OUT1[DQ_OUT_V_REF_C]);
    EXPECT_BITS_EQ(m1.a.upper, OUT1[DQ_OUT_UPPER_COUNT_A]);
    EXPECT_BITS_EQ(m1.b.upper, OUT1[DQ_OUT_UPPER_COUNT_B]);
    EXPECT_BITS_EQ(m1.c.upper, OUT1[DQ_OUT_UPPER_COUNT_C]);
    EXPECT_BITS_EQ(m1.a.lower, OUT1[DQ_OUT_LOWER_COUNT_A]);
    EXPECT_BITS_EQ(m1.b.lower, OUT1[DQ_OUT_LOWER_COUNT_B]);
    EXPECT_BITS_EQ(m1.c.lower, OUT1[DQ_OUT_LOWER_COUNT_C]);

    // The table holds no sine or cosine for the second update, so they are computed from its
    // angle.
    const double s2 = std::sin(OUT2[DQ_OUT_THETA]);
    const double c2 = std::cos(OUT2[DQ_OUT_THETA]);
    const modulation::modulator_output m2 = modulation::modulate({U2.v_d, U2.v_q}, s2, c2, vdc);
    EXPECT_BITS_EQ(m2.v_ref.a, OUT2[DQ_OUT_V_REF_A]);
    EXPECT_BITS_EQ(m2.v_ref.b, OUT2[DQ_OUT_V_REF_B]);
    EXPECT_BITS_EQ(m2.v_ref.c, OUT2[DQ_OUT_V_REF_C]);
    // Only the three counts strictly inside their band are compared; the other three of this
    // update sit at 0 or 7500.
    EXPECT_BITS_EQ(m2.b.upper, OUT2[DQ_OUT_UPPER_COUNT_B]);
    EXPECT_BITS_EQ(m2.c.upper, OUT2[DQ_OUT_UPPER_COUNT_C]);
    EXPECT_BITS_EQ(m2.a.lower, OUT2[DQ_OUT_LOWER_COUNT_A]);
}

// The offset is minus half the sum of the largest and smallest voltage: -(143.715 - 182.276) / 2 =
// 19.280. It moves a to -162.995 and b to +162.995.
TEST(Modulator, MinMaxOffsetOfTheWorkedPhaseVoltages)
{
    const modulation::phase_voltages v =
        modulation::min_max_offset(U1.v_a, U1.v_b, U1.v_c);
    EXPECT_BITS_EQ(v.a, U1.offset + U1.v_a);
    EXPECT_BITS_EQ(v.a, OUT1[DQ_OUT_V_REF_A]);
    EXPECT_BITS_EQ(v.b, OUT1[DQ_OUT_V_REF_B]);
    EXPECT_BITS_EQ(v.c, OUT1[DQ_OUT_V_REF_C]);
}

// After the offset the highest and lowest phase must be equal and opposite, whichever phases they
// are.
TEST(Modulator, MinMaxOffsetCentresTheExtremes)
{
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> dist(-1000.0, 1000.0);
    for (int k = 0; k < 10000; ++k) {
        const double va = dist(rng);
        const double vb = dist(rng);
        const double vc = dist(rng);
        const modulation::phase_voltages v = modulation::min_max_offset(va, vb, vc);
        const double hi = std::fmax(v.a, std::fmax(v.b, v.c));
        const double lo = std::fmin(v.a, std::fmin(v.b, v.c));
        ASSERT_GE(hi, 0.0);
        ASSERT_LE(lo, 0.0);
        const double scale = std::fmax(std::fabs(va), std::fmax(std::fabs(vb), std::fabs(vc)));
        // The sum of the extremes is zero only up to rounding, so the tolerance grows with the
        // largest input.
        ASSERT_LE(std::fabs(hi + lo), 4 * std::numeric_limits<double>::epsilon() * scale)
            << va << " " << vb << " " << vc;
        // every ordering of the three, ties included, gives the same offset
        const modulation::phase_voltages w = modulation::min_max_offset(vc, va, vb);
        // The inputs were rotated, so w.a belongs to vc and w.b to va.
        ASSERT_BITS_EQ(w.a, v.c);
        ASSERT_BITS_EQ(w.b, v.a);
    }
    // Two phases share the maximum: the offset is -(5 - 1) / 2 = -2, giving 3, 3 and -3.
    const modulation::phase_voltages tie = modulation::min_max_offset(5, 5, -1);
    EXPECT_BITS_EQ(tie.a, 3.0);
    EXPECT_BITS_EQ(tie.c, -3.0);
}

// The count is (v + u/2) * 15000 / u; the lower band takes it up to 7500 and the upper band takes
// the excess. Nothing is clamped to 0..15000: -450 V at 600 V gives -3750, and +450 V gives 18750,
// split as 7500 and 11250.
TEST(Modulator, CountScaleAndBandSplit)
{
    struct row {
        double v, u, lower, upper;
    };
    const row rows[] = {
        {0, 600, 7500, 0},          // zero voltage: the middle of the scale
        {-300, 600, 0, 0},          // -vdc/2
        {300, 600, 7500, 7500},     // +vdc/2
        {-450, 600, -3750, 0},      // below -vdc/2: negative lower count
        {450, 600, 7500, 11250},    // above +vdc/2: upper count over 7500
        {150, 600, 7500, 3750},
        {-150, 600, 3750, 0},
        {0.0009765625, 512, 7500, 0.0286102294921875},    // just above the middle: 7500 * 2^-18
        {-0.0009765625, 512, 7499.9713897705078125, 0},   // just below it
    };
    for (const row& r : rows) {
        SCOPED_TRACE(::testing::Message() << "v " << r.v << " u " << r.u);
        const modulation::band_counts b = modulation::split_bands(modulation::to_counts(r.v, r.u));
        EXPECT_BITS_EQ(b.lower, r.lower);
        EXPECT_BITS_EQ(b.upper, r.upper);
        // The split must lose nothing: the two bands add up to the original count.
        EXPECT_BITS_EQ(b.lower + b.upper, modulation::to_counts(r.v, r.u));
    }
    // The boundary belongs to the lower band, and the upper one is then a plain zero.
    const modulation::band_counts at = modulation::split_bands(7500.0);
    EXPECT_BITS_EQ(at.lower, 7500.0);
    EXPECT_BITS_EQ(at.upper, 0.0);
}

// Zero d and q voltages give zero phase voltages at any angle, so each phase sits at half the DC
// link, count 7500.
TEST(Modulator, ZeroCommandGivesMidScaleCounts)
{
    const modulation::modulator_output m = modulation::modulate({0.0, 0.0}, S1, C1, 600);
    for (const modulation::band_counts& b : {m.a, m.b, m.c}) {
        EXPECT_BITS_EQ(b.lower, 7500.0);
        EXPECT_BITS_EQ(b.upper, 0.0);
    }
    // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign of a zero voltage is left open here.
    EXPECT_EQ(m.v_ref.a, 0.0);
    EXPECT_EQ(m.v_ref.b, 0.0);
    EXPECT_EQ(m.v_ref.c, 0.0);
}

// With no DC link and no voltage the scaling has no defined value and the count is NaN. The split
// still gives 7500 for the lower band, so the NaN shows only in the upper one.
TEST(Modulator, ZeroDcLinkWithAZeroPhaseVoltageGivesANaNUpperBand)
{
    const double n = modulation::to_counts(0.0, 0.0);
    // Checked with isnan and not by bits, since the sign and payload of a computed NaN can differ
    // between platforms.
    EXPECT_TRUE(std::isnan(n));
    const modulation::band_counts b = modulation::split_bands(n);
    EXPECT_BITS_EQ(b.lower, 7500.0);
    EXPECT_TRUE(std::isnan(b.upper));
    const modulation::band_counts nan_split = modulation::split_bands(NaN);
    EXPECT_BITS_EQ(nan_split.lower, 7500.0);
}

}  // namespace
