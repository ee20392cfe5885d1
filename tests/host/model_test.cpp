// The converter model on its own: the carrier and leg definitions, exact
// volt-seconds at the switching instants, independence of how the time axis
// is cut into steps, and the isolated-neutral star's exact step response.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/converter/carrier.h"
#include "host/converter/converter_model.h"

namespace {

constexpr double T = host::CARRIER_PERIOD;

TEST(Carrier, TriangleWithItsMinimumAtZero)
{
    const struct {
        double t, c;
    } cases[] = {
        {0.0, 0.0},          {0.25 * T, 3750.0},  {0.5 * T, 7500.0},  {0.75 * T, 3750.0},
        {0.1 * T, 1500.0},   {0.9 * T, 1500.0},   {3.0 * T, 0.0},     {7.5 * T, 7500.0},
        {1000.6 * T, 6000.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_NEAR(host::carrier(c.t), c.c, 1e-6);
    }
}

TEST(Leg, LevelsAgainstTheCarrier)
{
    const struct {
        double upper, lower, c;
        int level;
    } cases[] = {
        {2000.0, 7500.0, 1000.0, 1},   // upper above the carrier
        {2000.0, 7500.0, 3000.0, 0},   // only the lower band above
        {0.0, 3000.0, 2000.0, 0},      // lower band, carrier below it
        {0.0, 3000.0, 4000.0, -1},     // neither band above
        {0.0, 0.0, 0.0, -1},           // equality is not "above"
        {2000.0, 7500.0, 2000.0, 0},
        {8000.0, 7500.0, 7500.0, 1},   // over the top: always high
        {-100.0, -100.0, 0.0, -1},     // below the bottom: always low
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.upper << " " << c.lower << " " << c.c);
        EXPECT_EQ(host::leg_level(c.upper, c.lower, c.c), c.level);
        EXPECT_EQ(host::leg_voltage(c.upper, c.lower, c.c, 600.0), 300.0 * c.level);
    }
}

// A count N split into bands averages to the phase voltage (N/7500 - 1) vdc/2,
// limited to +-vdc/2.
TEST(Leg, PeriodAverageOfSplitCounts)
{
    const double vdc = 600.0;
    for (double n : {-500.0, 0.0, 1000.0, 3425.1, 7500.0, 9000.0, 14999.0, 15000.0, 16000.0}) {
        SCOPED_TRACE(n);
        const double upper = n > 7500.0 ? n - 7500.0 : 0.0;
        const double lower = n > 7500.0 ? 7500.0 : n;
        const double expect = std::clamp((n / 7500.0 - 1.0) * 0.5 * vdc, -0.5 * vdc, 0.5 * vdc);
        EXPECT_NEAR(host::leg_average_voltage(upper, lower, vdc), expect, 1e-9);
    }
}

// Counts held on the three legs: both bands in use, a leg in each band.
const double UPPER[][3] = {{2000.0, 0.0, 0.0}, {0.0, 6500.0, 0.0}, {1234.5, 0.0, 7000.0}};
const double LOWER[][3] = {{7500.0, 3000.0, 6000.0}, {500.0, 7500.0, 7000.0}, {7500.0, 10.0, 7500.0}};

// Host steps that do and do not divide the carrier period, and longer ones.
const double STEPS[] = {0.37e-6, 1e-6, 3.3e-6, 50e-6, 100e-6, 170e-6, 1e-3};

// Advances the model over [t0, t1] in steps of h (the last one shortened).
void advance(host::converter_model& m, const double* upper, const double* lower, double t0, double t1, double h,
             bool switching)
{
    for (double t = t0; t < t1;) {
        const double dt = std::min(h, t1 - t);
        if (switching) {
            m.advance_switching(upper, lower, t, dt);
        } else {
            m.advance_averaged(upper, lower, dt);
        }
        t += dt;
    }
}

// Pure inductance: the current change over whole carrier periods is the
// applied volt-seconds / L, which the switching model must hit exactly
// whatever the host step and wherever the interval starts.
TEST(SwitchingModel, ExactVoltSecondsOverWholeCarrierPeriods)
{
    const double vdc = 600.0, l = 0.01;
    for (std::size_t c = 0; c < std::size(UPPER); ++c) {
        double avg[3];
        for (int p = 0; p < 3; ++p) {
            avg[p] = host::leg_average_voltage(UPPER[c][p], LOWER[c][p], vdc);
        }
        const double common = (avg[0] + avg[1] + avg[2]) / 3.0;
        for (double t0 : {0.0, 13e-6, 0.2}) {
            for (double h : STEPS) {
                SCOPED_TRACE(testing::Message() << "case " << c << " t0 " << t0 << " h " << h);
                host::converter_model m(vdc, 0.0, l, h);
                advance(m, UPPER[c], LOWER[c], t0, t0 + 10.0 * T, h, true);
                for (int p = 0; p < 3; ++p) {
                    const double expect = 10.0 * T * (avg[p] - common) / l;
                    EXPECT_NEAR(m.current(p), expect, 1e-9 * 30.0) << "phase " << p;
                }
            }
        }
    }
}

// With resistance, the exact piecewise solution composes: cutting [0, 1 ms]
// into any steps gives the same currents as one step over it.
TEST(SwitchingModel, ResultDoesNotDependOnTheHostStep)
{
    const double vdc = 600.0, r = 10.0, l = 0.01;
    for (std::size_t c = 0; c < std::size(UPPER); ++c) {
        host::converter_model whole(vdc, r, l, 1e-3);
        whole.set_currents(3.0, -1.0, -2.0);
        whole.advance_switching(UPPER[c], LOWER[c], 21e-6, 1e-3);
        for (double h : STEPS) {
            SCOPED_TRACE(testing::Message() << "case " << c << " h " << h);
            host::converter_model m(vdc, r, l, h);
            m.set_currents(3.0, -1.0, -2.0);
            advance(m, UPPER[c], LOWER[c], 21e-6, 21e-6 + 1e-3, h, true);
            for (int p = 0; p < 3; ++p) {
                EXPECT_NEAR(m.current(p), whole.current(p), 1e-9) << "phase " << p;
            }
        }
    }
}

// Leg a at +vdc/2, legs b and c at -vdc/2: phase a sees 2 vdc/3 through the
// isolated neutral, b and c -vdc/3 each, and i_a(t) = (2 vdc/3) (1 - e^{-tR/L}) / R
// (2 vdc t / (3 L) without resistance). Both models, several host steps.
TEST(ConverterModel, StarStepResponseIsExact)
{
    const double vdc = 600.0, l = 0.01;
    const double upper[3] = {7500.0, 0.0, 0.0};
    const double lower[3] = {7500.0, 0.0, 0.0};
    for (double r : {0.0, 1.0, 10.0, 100.0}) {
        for (bool switching : {false, true}) {
            for (double h : {1e-6, 7e-6, 100e-6}) {
                SCOPED_TRACE(testing::Message() << "R " << r << (switching ? " switching" : " averaged") << " h " << h);
                host::converter_model m(vdc, r, l, h);
                const double t1 = 2e-3;
                advance(m, upper, lower, 0.0, t1, h, switching);
                const double v = 2.0 * vdc / 3.0;
                const double ia = r == 0.0 ? v * t1 / l : v / r * (1.0 - std::exp(-t1 * r / l));
                EXPECT_NEAR(m.current(0), ia, 1e-9 * std::fabs(ia));
                EXPECT_NEAR(m.current(1), -0.5 * ia, 1e-9 * std::fabs(ia));
                EXPECT_NEAR(m.current(2), -0.5 * ia, 1e-9 * std::fabs(ia));
                EXPECT_NEAR(m.leg_mean(0), 300.0, 1e-9);
                EXPECT_NEAR(m.leg_mean(1), -300.0, 1e-9);
            }
        }
    }
}

// Inside a carrier period the legs switch where the triangle of carrier.h
// (minimum at the period start, peak at its middle) crosses the counts.
// Counts: leg a upper 3750 (above the carrier for the first and last quarter),
// leg b lower 3750 (the same quarters at 0 V, -vdc/2 between), leg c upper
// 1500 (above for the first and last tenth). Mean leg voltages over parts of
// a period, worked out by hand from those instants, at several periods.
TEST(SwitchingModel, LegsSwitchWhereTheCarrierCrossesTheCounts)
{
    const double upper[3] = {3750.0, 0.0, 1500.0};
    const double lower[3] = {7500.0, 3750.0, 7500.0};
    const struct {
        double from, to;  // [carrier periods] within (or across) a period
        double mean[3];   // [V] with vdc = 600 V
    } cases[] = {
        {0.0, 0.25, {300.0, 0.0, 120.0}},    {0.25, 0.5, {0.0, -300.0, 0.0}},
        {0.05, 0.2, {300.0, 0.0, 100.0}},    {0.7, 0.95, {240.0, -60.0, 60.0}},
        {0.5, 1.25, {200.0, -100.0, 80.0}},
    };
    for (double period : {0.0, 7.0, 2000.0}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "period " << period << ", [" << c.from << ", " << c.to << "] T");
            host::converter_model m(600.0, 10.0, 0.01, 1e-6);
            const double t0 = (period + c.from) * T, t1 = (period + c.to) * T;
            m.advance_switching(upper, lower, t0, t1 - t0);
            for (int p = 0; p < 3; ++p) {
                EXPECT_NEAR(m.leg_mean(p), c.mean[p], 1e-6) << "phase " << p;
            }
        }
    }
}

// The mean leg voltage reported for a step is its volt-seconds / step.
TEST(SwitchingModel, LegMeanOverOneCarrierPeriodIsTheAverage)
{
    for (std::size_t c = 0; c < std::size(UPPER); ++c) {
        host::converter_model m(600.0, 10.0, 0.01, T);
        m.advance_switching(UPPER[c], LOWER[c], 5.0 * T, T);
        for (int p = 0; p < 3; ++p) {
            EXPECT_NEAR(m.leg_mean(p), host::leg_average_voltage(UPPER[c][p], LOWER[c][p], 600.0), 1e-9)
                << "case " << c << " phase " << p;
        }
    }
}

}  // namespace
