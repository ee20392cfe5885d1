// The online summary on synthetic traces with unevenly spaced samples, where
// the answer is known in closed form; against the offline analysis of the
// whole trace; its flags; and the Fourier integrals it rests on.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <vector>
#include <stdexcept>

#include "bit_compare.h"
#include "host/analysis/fourier.h"
#include "host/analysis/online_summary.h"
#include "support/offline_summary.h"
#include "support/trace_replay.h"

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double W = 2.0 * PI * host::GRID_FREQUENCY;

using dq_fn = std::function<void(double, double&, double&)>;
using extra_fn = std::function<double(double, int)>;

// The block's schedule, as the trace shows it.
void refs_at(double t, double& d, double& q)
{
    d = t < 0.2 ? 1.0 : (t < 0.5 ? 5.0 : 0.0);
    q = t < 0.2 ? 3.0 : (t < 0.5 ? 7.0 : 10.0);
}

double wrap(double a)
{
    return std::remainder(a, 2.0 * PI);
}

// A trace over [0, end] s with random sample spacing of 0.5..3 us, the angle
// updated every 100 us as the block does, and phase currents whose d-q
// components in that frame are dq(t) plus `extra` (phase currents added on
// top), with the references of `refs`.
offline::trace synthetic(const dq_fn& dq, const extra_fn& extra, const dq_fn& refs = refs_at, double end = 0.7)
{
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> spacing(0.5e-6, 3e-6);
    offline::trace tr;
    double theta = 0.0;
    double next_update = 0.0;
    for (double t = 0.0; t <= end; t += spacing(rng)) {
        if (t >= next_update) {
            theta = wrap(W * t);  // the frame the block measures in from here on
            next_update += 1e-4;
        }
        double d, q, rd, rq;
        dq(t, d, q);
        refs(t, rd, rq);
        const double angle = W * t;
        const double alpha = d * std::cos(angle) - q * std::sin(angle);
        const double beta = d * std::sin(angle) + q * std::cos(angle);
        const double i[3] = {alpha, -0.5 * alpha + 0.5 * std::sqrt(3.0) * beta,
                             -0.5 * alpha - 0.5 * std::sqrt(3.0) * beta};
        tr.time.push_back(t);
        tr.ia.push_back(i[0] + extra(t, 0));
        tr.ib.push_back(i[1] + extra(t, 1));
        tr.ic.push_back(i[2] + extra(t, 2));
        tr.id_ref.push_back(rd);
        tr.iq_ref.push_back(rq);
        tr.id_meas.push_back(d);
        tr.iq_meas.push_back(q);
        tr.theta.push_back(theta);
    }
    return tr;
}

host::summary online(const offline::trace& t, const std::function<void(std::size_t, double*)>& counts = {})
{
    host::online_summary s;
    testing_support::replay(t, s, counts);
    return s.result();
}

const double MEANS[3][2] = {{1.02, 2.97}, {4.9, 7.1}, {-0.05, 10.0}};
const double H14 = 0.08;  // [A] harmonic amplitude

// Steady currents of their own per stage, plus a balanced 14th harmonic
// (negative sequence: a 900 Hz ripple in the d-q frame, 18 whole periods in
// the last 20 ms of a stage).
offline::trace steady_stages()
{
    return synthetic(
        [](double t, double& d, double& q) {
            const int s = t < 0.2 ? 0 : (t < 0.5 ? 1 : 2);
            d = MEANS[s][0];
            q = MEANS[s][1];
        },
        [](double t, int p) { return H14 * std::cos(14.0 * (W * t - 2.0 * PI * p / 3.0)); });
}

// d: second-order step responses (damping 0.3, 100 Hz) after every stage
// start, overshoot exp(-pi z / sqrt(1 - z^2)); q: first-order responses with
// a 1 ms time constant, 2 % settling after ln(50) time constants, no overshoot.
const double ZETA = 0.3, WN = 2.0 * PI * 100.0, TAU = 1e-3;

offline::trace step_responses()
{
    const double wd = WN * std::sqrt(1.0 - ZETA * ZETA);
    return synthetic(
        [wd](double t, double& d, double& q) {
            const double start = t < 0.2 ? 0.0 : (t < 0.5 ? 0.2 : 0.5);
            double d0 = 0.0, q0 = 0.0, d1, q1;
            if (start > 0.0) {
                refs_at(start - 1e-9, d0, q0);
            }
            refs_at(t, d1, q1);
            const double x = t - start;
            const double second =
                1.0 - std::exp(-ZETA * WN * x) * (std::cos(wd * x) + ZETA / std::sqrt(1.0 - ZETA * ZETA) * std::sin(wd * x));
            d = d0 + (d1 - d0) * second;
            q = q0 + (q1 - q0) * (1.0 - std::exp(-x / TAU));
        },
        [](double, int) { return 0.0; });
}

TEST(OnlineSummary, MeansRippleAndThdOfSteadyStages)
{
    const host::summary sum = online(steady_stages());
    ASSERT_EQ(sum.stages.size(), 3u);
    const double starts[3] = {0.0, 0.2, 0.5};
    const double refs[3][2] = {{1.0, 3.0}, {5.0, 7.0}, {0.0, 10.0}};
    for (int s = 0; s < 3; ++s) {
        SCOPED_TRACE(s);
        const host::stage_summary& st = sum.stages[static_cast<std::size_t>(s)];
        EXPECT_NEAR(st.start, starts[s], 3e-6);
        EXPECT_EQ(st.d.ref, refs[s][0]);
        EXPECT_EQ(st.q.ref, refs[s][1]);
        EXPECT_NEAR(st.d.mean, MEANS[s][0], 1e-4);
        EXPECT_NEAR(st.q.mean, MEANS[s][1], 1e-4);
        EXPECT_NEAR(st.d.error, MEANS[s][0] - refs[s][0], 1e-4);
        EXPECT_NEAR(st.d.ripple_pp, 2.0 * H14, 0.01 * 2.0 * H14);
        EXPECT_NEAR(st.q.ripple_pp, 2.0 * H14, 0.01 * 2.0 * H14);
        const double fundamental = std::hypot(MEANS[s][0], MEANS[s][1]);
        for (int p = 0; p < 3; ++p) {
            EXPECT_NEAR(st.thd[p], 100.0 * H14 / fundamental, 0.005 * 100.0 * H14 / fundamental) << "phase " << p;
        }
        EXPECT_NEAR(st.positive_sequence, fundamental, 1e-4);
        EXPECT_NEAR(st.negative_sequence, 0.0, 1e-4);
        EXPECT_FALSE(st.saturated());
    }
    EXPECT_EQ(sum.stages[0].d.step, 1.0);
    EXPECT_EQ(sum.stages[2].d.step, -5.0);
    EXPECT_EQ(sum.stages[2].q.step, 3.0);
}

TEST(OnlineSummary, OvershootAndSettlingOfStepResponses)
{
    const host::summary sum = online(step_responses());
    ASSERT_EQ(sum.stages.size(), 3u);
    const double overshoot = 100.0 * std::exp(-PI * ZETA / std::sqrt(1.0 - ZETA * ZETA));
    // The settling figure is taken on the carrier-period average, which lags
    // by half a carrier period.
    const double settling = TAU * std::log(50.0) + 0.5e-4;
    for (const host::stage_summary& st : sum.stages) {
        SCOPED_TRACE(st.start);
        EXPECT_NEAR(st.d.overshoot, overshoot, 0.5);
        EXPECT_NEAR(st.q.overshoot, 0.0, 1e-6);
        EXPECT_NEAR(st.q.settling, settling, 0.02e-3);
        EXPECT_NEAR(st.d.mean, st.d.ref, 1e-6);
        EXPECT_EQ(st.d.state, host::settling_state::settled);
        EXPECT_EQ(st.q.state, host::settling_state::settled);
    }
}

// Means, ripple, overshoot and settling come out of the same arithmetic on
// the same samples: equal to the bit. The THD sums its Fourier integrals in
// another order.
void expect_equal_summaries(const host::summary& on, const host::summary& off)
{
    ASSERT_EQ(on.stages.size(), off.stages.size());
    for (std::size_t s = 0; s < on.stages.size(); ++s) {
        SCOPED_TRACE(s);
        const host::stage_summary &a = on.stages[s], &b = off.stages[s];
        EXPECT_BITS_EQ(a.start, b.start);
        EXPECT_BITS_EQ(a.end, b.end);
        const host::axis_summary* x[2] = {&a.d, &a.q};
        const host::axis_summary* y[2] = {&b.d, &b.q};
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE(k == 0 ? "d" : "q");
            for (const auto& [u, v] : {std::pair{x[k]->ref, y[k]->ref}, std::pair{x[k]->step, y[k]->step},
                                       std::pair{x[k]->mean, y[k]->mean}, std::pair{x[k]->error, y[k]->error},
                                       std::pair{x[k]->ripple_pp, y[k]->ripple_pp},
                                       std::pair{x[k]->overshoot, y[k]->overshoot},
                                       std::pair{x[k]->settling, y[k]->settling}}) {
                EXPECT_BITS_EQ(u, v);
            }
        }
        for (int p = 0; p < 3; ++p) {  // [%]: 1e-9 of the figure, or of 1 % below 1 %
            EXPECT_NEAR(a.thd[p], b.thd[p], 1e-9 * std::max(b.thd[p], 1.0)) << "phase " << p;
        }
    }
}

TEST(OnlineSummary, EqualsTheOfflineAnalysisOfTheWholeTrace)
{
    for (const offline::trace& t : {steady_stages(), step_responses()}) {
        expect_equal_summaries(online(t), offline::summarize(t));
    }
}

// Counts outside 0..15000 in both directions: phase b's lower band below 0
// in stage 1 from 0.05 s to 0.1 s, phase c's upper band above 7500 all
// through stage 2, none in stage 3.
TEST(OnlineSummary, FlagsSaturatedCountsWithTheirShareOfTheStage)
{
    const offline::trace t = steady_stages();
    const host::summary sum = online(t, [&t](std::size_t k, double* out) {
        const double x = t.time[k];
        if (x >= 0.05 && x < 0.1) {
            out[DQ_OUT_LOWER_COUNT_B] = -1.0;
        }
        if (x >= 0.2 && x < 0.5) {
            out[DQ_OUT_UPPER_COUNT_C] = 7500.5;
        }
    });
    ASSERT_EQ(sum.stages.size(), 3u);
    EXPECT_NEAR(sum.stages[0].saturated_share, 0.25, 2e-5);
    // The whole stage: the saturated time is summed call by call, the
    // stage's length taken whole (the host's sums are not the block's
    // bit-exact arithmetic; -march=haswell may contract them).
    EXPECT_NEAR(sum.stages[1].saturated_share, 1.0, 1e-12);
    EXPECT_EQ(sum.stages[2].saturated_share, 0.0);
    EXPECT_TRUE(sum.stages[0].saturated());
    EXPECT_FALSE(sum.stages[2].saturated());
}

// Stage 2 (step 4 A in d and q, band +-0.08 A): a d current that stays 0.5 A
// off its reference never settles; a negative-sequence set of 0.2 A makes a
// 120 Hz ripple of 0.2 A on both axes around the right mean, wider than the
// band; a ripple inside the band settles.
TEST(OnlineSummary, TellsAnAxisThatNeverSettlesFromARippleWiderThanTheBand)
{
    const struct {
        const char* name;
        double d_offset;     // [A] added to the reference in stage 2
        double negative;     // [A] amplitude of a 60 Hz negative-sequence set
        host::settling_state d, q;
    } cases[] = {
        {"d off its reference", 0.5, 0.0, host::settling_state::never_settles, host::settling_state::settled},
        {"negative sequence 0.2 A", 0.0, 0.2, host::settling_state::ripple_exceeds_band,
         host::settling_state::ripple_exceeds_band},
        {"negative sequence 0.02 A", 0.0, 0.02, host::settling_state::settled, host::settling_state::settled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const offline::trace t = synthetic(
            [&c](double x, double& d, double& q) {
                refs_at(x, d, q);
                if (x >= 0.2 && x < 0.5) {
                    d += c.d_offset;
                }
            },
            [&c](double x, int p) { return c.negative * std::cos(W * x + 2.0 * PI * p / 3.0); });
        const host::stage_summary st = online(t).stages.at(1);
        EXPECT_EQ(st.d.state, c.d);
        EXPECT_EQ(st.q.state, c.q);
        EXPECT_NEAR(st.negative_sequence, c.negative, 1e-4);
        EXPECT_NEAR(st.positive_sequence, std::hypot(5.0 + c.d_offset, 7.0), 1e-4);
        if (c.d == host::settling_state::settled) {
            EXPECT_TRUE(std::isfinite(st.d.settling));
        }
        if (c.negative > 0.1) {
            EXPECT_NEAR(st.d.average_ripple_pp, 2.0 * c.negative, 0.01 * 2.0 * c.negative);
        }
    }
}

// References that change every millisecond: only the first MAX_STAGES stages
// are kept, the others are counted.
TEST(OnlineSummary, KeepsABoundedNumberOfStages)
{
    const offline::trace t = synthetic([](double, double& d, double& q) { d = q = 0.0; }, [](double, int) { return 0.0; },
                                       [](double x, double& d, double& q) { d = q = std::floor(x * 1000.0); }, 0.25);
    const host::summary sum = online(t);
    EXPECT_EQ(sum.stages.size(), host::MAX_STAGES);
    EXPECT_EQ(sum.stages.size() + sum.stages_not_summarised, 250u);
}

// The integral of the polyline through (t0, y0) and (t1, y1) times
// e^{-j v t}, from its antiderivative
//   e^{-j v t} (j y(t) / v + s / v^2),  s = (y1 - y0) / (t1 - t0),
// in long double: a form independent of the analysis's weights.
std::complex<long double> segment_integral(long double t0, long double y0, long double t1, long double y1,
                                           long double v)
{
    const long double s = (y1 - y0) / (t1 - t0);
    const std::complex<long double> j(0.0L, 1.0L);
    const auto at = [&](long double t, long double y) {
        return std::polar(1.0L, -v * t) * (j * y / v + s / (v * v));
    };
    return at(t1, y1) - at(t0, y0);
}

// The Fourier integrals of a polyline of three channels, on uneven samples,
// on even ones and on even ones with stretches of other lengths between
// them: against the sum of each segment's integral from its
// antiderivative; and the amplitude and phase of a cosine.
TEST(Fourier, IntegralsOfThePolylineOnUnevenAndEvenSamples)
{
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> spacing(1e-6, 20e-6);
    const char* const kinds[] = {"uneven", "even", "even with stretches"};
    for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(kinds[kind]);
        std::vector<double> t, y[3];
        for (double x = 0.1; x <= 0.1 + 10.0 / 60.0;) {
            t.push_back(x);
            for (int c = 0; c < 3; ++c) {
                const double shift = 2.0 * PI * c / 3.0;
                y[c].push_back(2.5 * std::cos(W * x + 0.7 - shift) + 0.4 * std::cos(3.0 * W * x - 1.0) + 0.3 * c);
            }
            const bool stretch = kind == 2 && static_cast<int>(x * 1e4) % 7 == 0;
            x = kind == 0 ? x + spacing(rng) : x + (stretch ? 3.7e-6 : 1e-6);
        }
        host::fourier_sums sums;
        const double* ys[3] = {y[0].data(), y[1].data(), y[2].data()};
        host::fourier_integrals(t.data(), t.size(), ys, 3, W, 50, sums);
        const double scale = 2.0 / (t.back() - t.front());
        for (int h : {1, 2, 3, 17, 50}) {
            SCOPED_TRACE(h);
            for (std::size_t c = 0; c < 3; ++c) {
                std::complex<long double> ref = 0.0L;
                for (std::size_t k = 0; k + 1 < t.size(); ++k) {
                    const auto wide = [](double v) { return static_cast<long double>(v); };
                    ref += segment_integral(wide(t[k]), wide(y[c][k]), wide(t[k + 1]), wide(y[c][k + 1]),
                                            wide(h) * wide(W));
                }
                const std::complex<double> want(static_cast<double>(ref.real()), static_cast<double>(ref.imag()));
                const std::complex<double> got = sums[c][static_cast<std::size_t>(h - 1)];
                EXPECT_LE(std::abs(got - want) * scale, 1e-10 * std::max(1.0, std::abs(want) * scale)) << c;
            }
        }
        // The phase is taken against t = 0, whatever the window.
        EXPECT_NEAR(std::abs(sums[0][0] * scale), 2.5, 1e-4);
        EXPECT_NEAR(std::arg(sums[0][0]), 0.7, 1e-4);
        EXPECT_NEAR(std::arg(sums[1][0]), 0.7 - 2.0 * PI / 3.0, 1e-4);
        EXPECT_NEAR(std::abs(sums[0][2] * scale), 0.4, 1e-4);
        EXPECT_NEAR(std::arg(sums[0][2]), -1.0, 1e-3);
    }
}

// Closed form: samples at k * dt of a fundamental with the 5th, 7th and
// 49th harmonics over exactly ten cycles. The straight lines through
// evenly spaced samples of cos(v t + phi) carry cos(v t + phi) times
// sinc^2(v dt / 2) (sinc x = sin x / x), plus images near multiples of 1 / dt
// that leave below 1e-11 in the harmonics. Grids at 1 us, 0.1 us, and at
// 0.1 us around 200 s, where t[k + 1] - t[k] varies by a part in 10^7 with
// the rounding of the times; and at 10 us. Within 1e-9 of the fundamental's
// amplitude (at 200 s the phase of a time is itself known to about 1e-11 rad).
TEST(Fourier, AmplitudesPhasesAndThdOfAFundamentalWithHarmonicsInClosedForm)
{
    constexpr double FUNDAMENTAL = 10.0;
    const struct {
        int harmonic;
        double amplitude, phase;
    } parts[] = {{1, FUNDAMENTAL, 0.3}, {5, 0.2, -1.1}, {7, 0.1, 2.0}, {49, 0.01, 0.5}};
    const struct {
        const char* name;
        std::size_t samples;  // per ten cycles
        double start;         // [s] about
    } grids[] = {
        {"1 us", 166667, 0.3}, {"0.1 us", 1666667, 0.3}, {"0.1 us at 200 s", 1666667, 199.8}, {"10 us", 16667, 0.0}};
    for (const auto& g : grids) {
        SCOPED_TRACE(g.name);
        const double dt = (10.0 / host::GRID_FREQUENCY) / static_cast<double>(g.samples);
        const auto k0 = static_cast<std::size_t>(g.start / dt);
        std::vector<double> t(g.samples + 1), y(g.samples + 1);
        for (std::size_t k = 0; k <= g.samples; ++k) {
            t[k] = static_cast<double>(k0 + k) * dt;
            y[k] = 0.0;
            for (const auto& p : parts) {
                y[k] += p.amplitude * std::cos(p.harmonic * W * t[k] + p.phase);
            }
        }
        host::fourier_sums sums;
        const double* ys[1] = {y.data()};
        host::fourier_integrals(t.data(), t.size(), ys, 1, W, 50, sums);
        const double scale = 2.0 / (t.back() - t.front());
        const auto carried = [dt](int h) {
            const double x = 0.5 * h * W * dt;
            return std::pow(std::sin(x) / x, 2);
        };
        double rest = 0.0, got_rest = 0.0;
        for (int h = 1; h <= 50; ++h) {
            SCOPED_TRACE(h);
            std::complex<double> want = 0.0;
            for (const auto& p : parts) {
                if (p.harmonic == h) {
                    want = std::polar(p.amplitude * carried(h), p.phase);
                }
            }
            const std::complex<double> got = sums[0][static_cast<std::size_t>(h - 1)];
            EXPECT_LE(std::abs(got * scale - want), 1e-9 * FUNDAMENTAL);
            if (h > 1) {
                rest += std::norm(want);
                got_rest += std::norm(got);
            }
        }
        const double thd = 100.0 * std::sqrt(rest) / (FUNDAMENTAL * carried(1));
        EXPECT_NEAR(100.0 * std::sqrt(got_rest) / std::abs(sums[0][0]), thd, 1e-7 * thd);
    }
}

}  // namespace
