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

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// sin and cos of the first update's angle.
constexpr double S1 = 0.03769018267485352;
constexpr double C1 = 0.9992894726404037;

TEST(AdvanceAngle, WrapsExactlyAtTheThreshold)
{
    using control::advance_angle;
    EXPECT_BITS_EQ(advance_angle(0.0), 0.037699111848000004);
    EXPECT_BITS_EQ(advance_angle(3.1290262833840012), -3.116459912767999);

    // The largest angle whose successor lands exactly on the threshold wraps;
    // the one below it does not.
    double x = control::PI_APPROX - control::ANGLE_STEP;
    while (x + control::ANGLE_STEP < control::PI_APPROX) {
        x = std::nextafter(x, 4.0);
    }
    while (std::nextafter(x, 0.0) + control::ANGLE_STEP >= control::PI_APPROX) {
        x = std::nextafter(x, 0.0);
    }
    ASSERT_EQ(x + control::ANGLE_STEP, control::PI_APPROX);
    EXPECT_BITS_EQ(advance_angle(x), control::PI_APPROX - control::TWO_PI_APPROX);
    const double below = std::nextafter(x, 0.0);
    EXPECT_BITS_EQ(advance_angle(below), below + control::ANGLE_STEP);
    EXPECT_LT(advance_angle(below), control::PI_APPROX);
}

TEST(ClarkeTransform, WorkedValues)
{
    struct row {
        double ia, ib, ic, alpha, beta;
    };
    const row rows[] = {
        {10, -5, -5, 10, 0},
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

TEST(ParkTransform, WorkedValuesOfTheFirstUpdate)
{
    const control::dq_pair dq = control::park_transform(10, 0, S1, C1);
    EXPECT_BITS_EQ(dq.d, 9.992894726404037);
    EXPECT_BITS_EQ(dq.q, -0.37690182674853523);
    const control::dq_pair zero = control::park_transform(0, 0, 0.3, 0.7);
    EXPECT_BITS_EQ(zero.d, 0.0);
    EXPECT_BITS_EQ(zero.q, 0.0);
}

TEST(InverseTransforms, WorkedValuesOfTheFirstUpdate)
{
    const control::alpha_beta ab = control::inverse_park_transform(-179.85789452808075, 67.5380365349707, S1, C1);
    EXPECT_BITS_EQ(ab.alpha, -182.27562150768313);
    EXPECT_BITS_EQ(ab.beta, 60.711172011921285);
    const control::abc_triple abc = control::inverse_clarke_transform(-182.27562150768313, 60.711172011921285);
    EXPECT_BITS_EQ(abc.a, -182.27562150768313);
    EXPECT_BITS_EQ(abc.b, 143.7152280096922);
    EXPECT_BITS_EQ(abc.c, 38.56039349799092);
}

TEST(PiRegulator, TwoUpdatesOfTheWorkedSequence)
{
    double id_integral = 0;
    double iq_integral = 0;
    EXPECT_BITS_EQ(control::pi_regulate(1, 9.992894726404037, id_integral), -179.85789452808075);
    EXPECT_BITS_EQ(id_integral, -89.92894726404037);
    EXPECT_BITS_EQ(control::pi_regulate(3, -0.37690182674853523, iq_integral), 67.5380365349707);
    EXPECT_BITS_EQ(iq_integral, 33.76901826748536);

    EXPECT_BITS_EQ(control::pi_regulate(1, 9.971589002598723, id_integral), -269.36072731601485);
    EXPECT_BITS_EQ(id_integral, -179.64483729002762);
    EXPECT_BITS_EQ(control::pi_regulate(3, -0.7532680553774972, iq_integral), 108.8343793750353);
    EXPECT_BITS_EQ(iq_integral, 71.30169882126033);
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
        double integral = 0;
        control::pi_regulate(e, 0.0, integral);
        EXPECT_BITS_EQ(integral, (e * 100000.0) * 0.0001);
        differing += (e * 100000.0) * 0.0001 != e * 10.0;
    }
    EXPECT_GT(differing, 0);
}

TEST(PiRegulator, AtTheReferenceTheIntegralHoldsAndIsTheOutput)
{
    double integral = 42.125;
    EXPECT_BITS_EQ(control::pi_regulate(7.5, 7.5, integral), 42.125);
    EXPECT_BITS_EQ(integral, 42.125);
}

TEST(Modulator, FirstAndSecondUpdateOfTheWorkedSequence)
{
    const modulation::modulator_output m1 = modulation::modulate({-179.85789452808075, 67.5380365349707}, S1, C1, 600);
    EXPECT_BITS_EQ(m1.v_ref.a, -162.99542475868765);
    EXPECT_BITS_EQ(m1.v_ref.b, 162.99542475868765);
    EXPECT_BITS_EQ(m1.v_ref.c, 57.84059024698639);
    EXPECT_BITS_EQ(m1.a.upper, 0.0);
    EXPECT_BITS_EQ(m1.b.upper, 4074.8856189671915);
    EXPECT_BITS_EQ(m1.c.upper, 1446.0147561746599);
    EXPECT_BITS_EQ(m1.a.lower, 3425.1143810328085);
    EXPECT_BITS_EQ(m1.b.lower, 7500.0);
    EXPECT_BITS_EQ(m1.c.lower, 7500.0);

    const double s2 = std::sin(0.07539822369600001);
    const double c2 = std::cos(0.07539822369600001);
    const modulation::modulator_output m2 = modulation::modulate({-269.36072731601485, 108.8343793750353}, s2, c2, 600);
    EXPECT_BITS_EQ(m2.v_ref.a, -245.80210795578674);
    EXPECT_BITS_EQ(m2.v_ref.b, 245.80210795578674);
    EXPECT_BITS_EQ(m2.v_ref.c, 92.97445439656484);
    EXPECT_BITS_EQ(m2.b.upper, 6145.052698894668);
    EXPECT_BITS_EQ(m2.c.upper, 2324.361359914121);
    EXPECT_BITS_EQ(m2.a.lower, 1354.9473011053317);
}

TEST(Modulator, MinMaxOffsetOfTheWorkedPhaseVoltages)
{
    const modulation::phase_voltages v =
        modulation::min_max_offset(-182.27562150768313, 143.7152280096922, 38.56039349799092);
    // offset 19.280196748995465
    EXPECT_BITS_EQ(v.a, 19.280196748995465 + -182.27562150768313);
    EXPECT_BITS_EQ(v.a, -162.99542475868765);
    EXPECT_BITS_EQ(v.b, 162.99542475868765);
    EXPECT_BITS_EQ(v.c, 57.84059024698639);
}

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
        ASSERT_LE(std::fabs(hi + lo), 4 * std::numeric_limits<double>::epsilon() * scale)
            << va << " " << vb << " " << vc;
        // every ordering of the three, ties included, gives the same offset
        const modulation::phase_voltages w = modulation::min_max_offset(vc, va, vb);
        ASSERT_BITS_EQ(w.a, v.c);
        ASSERT_BITS_EQ(w.b, v.a);
    }
    const modulation::phase_voltages tie = modulation::min_max_offset(5, 5, -1);
    EXPECT_BITS_EQ(tie.a, 3.0);
    EXPECT_BITS_EQ(tie.c, -3.0);
}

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
        EXPECT_BITS_EQ(b.lower + b.upper, modulation::to_counts(r.v, r.u));
    }
    const modulation::band_counts at = modulation::split_bands(7500.0);
    EXPECT_BITS_EQ(at.lower, 7500.0);
    EXPECT_BITS_EQ(at.upper, 0.0);
}

TEST(Modulator, ZeroCommandGivesMidScaleCounts)
{
    const modulation::modulator_output m = modulation::modulate({0.0, 0.0}, S1, C1, 600);
    for (const modulation::band_counts& b : {m.a, m.b, m.c}) {
        EXPECT_BITS_EQ(b.lower, 7500.0);
        EXPECT_BITS_EQ(b.upper, 0.0);
    }
    EXPECT_EQ(m.v_ref.a, 0.0);
    EXPECT_EQ(m.v_ref.b, 0.0);
    EXPECT_EQ(m.v_ref.c, 0.0);
}

TEST(Modulator, ZeroDcLinkWithAZeroPhaseVoltageGivesANaNUpperBand)
{
    const double n = modulation::to_counts(0.0, 0.0);
    EXPECT_TRUE(std::isnan(n));
    const modulation::band_counts b = modulation::split_bands(n);
    EXPECT_BITS_EQ(b.lower, 7500.0);
    EXPECT_TRUE(std::isnan(b.upper));
    const modulation::band_counts nan_split = modulation::split_bands(NaN);
    EXPECT_BITS_EQ(nan_split.lower, 7500.0);
}

}  // namespace
