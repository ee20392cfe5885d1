// summarize() and its parts on synthetic traces with unevenly spaced samples,
// where the answer is known in closed form.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "host/engine.h"

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double W = 2.0 * PI * host::GRID_FREQUENCY;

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

// A trace over [0, 0.7] s with random sample spacing of 0.5..3 us, the angle
// updated every 100 us as the block does, and phase currents whose d-q
// components in that frame are id(t), iq(t) plus `extra` (a balanced set of
// phase currents added on top).
host::trace synthetic(const std::function<void(double, double&, double&)>& dq,
                      const std::function<double(double, int)>& extra)
{
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> spacing(0.5e-6, 3e-6);
    host::trace tr;
    double theta = 0.0;
    double next_update = 0.0;
    for (double t = 0.0; t <= 0.7; t += spacing(rng)) {
        if (t >= next_update) {
            theta = wrap(W * t);  // the frame the block measures in from here on
            next_update += 1e-4;
        }
        double d, q, rd, rq;
        dq(t, d, q);
        refs_at(t, rd, rq);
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

// Steady currents of their own per stage, plus a balanced 14th harmonic
// (negative sequence: a 900 Hz ripple in the d-q frame, 18 whole periods in
// the last 20 ms of a stage).
TEST(Summarize, MeansRippleAndThdOfSteadyStages)
{
    const double means[3][2] = {{1.02, 2.97}, {4.9, 7.1}, {-0.05, 10.0}};
    const double h14 = 0.08;  // [A] harmonic amplitude
    const host::trace tr = synthetic(
        [&](double t, double& d, double& q) {
            const int s = t < 0.2 ? 0 : (t < 0.5 ? 1 : 2);
            d = means[s][0];
            q = means[s][1];
        },
        [&](double t, int p) { return h14 * std::cos(14.0 * (W * t - 2.0 * PI * p / 3.0)); });
    const host::summary sum = host::summarize(tr, host::scenario{});
    ASSERT_EQ(sum.stages.size(), 3u);
    const double starts[3] = {0.0, 0.2, 0.5};
    const double refs[3][2] = {{1.0, 3.0}, {5.0, 7.0}, {0.0, 10.0}};
    for (int s = 0; s < 3; ++s) {
        SCOPED_TRACE(s);
        const host::stage_summary& st = sum.stages[static_cast<std::size_t>(s)];
        EXPECT_NEAR(st.start, starts[s], 3e-6);
        EXPECT_EQ(st.d.ref, refs[s][0]);
        EXPECT_EQ(st.q.ref, refs[s][1]);
        EXPECT_NEAR(st.d.mean, means[s][0], 1e-4);
        EXPECT_NEAR(st.q.mean, means[s][1], 1e-4);
        EXPECT_NEAR(st.d.error, means[s][0] - refs[s][0], 1e-4);
        EXPECT_NEAR(st.d.ripple_pp, 2.0 * h14, 0.01 * 2.0 * h14);
        EXPECT_NEAR(st.q.ripple_pp, 2.0 * h14, 0.01 * 2.0 * h14);
        const double fundamental = std::hypot(means[s][0], means[s][1]);
        for (int p = 0; p < 3; ++p) {
            EXPECT_NEAR(st.thd[p], 100.0 * h14 / fundamental, 0.005 * 100.0 * h14 / fundamental) << "phase " << p;
        }
    }
    EXPECT_EQ(sum.stages[0].d.step, 1.0);
    EXPECT_EQ(sum.stages[2].d.step, -5.0);
    EXPECT_EQ(sum.stages[2].q.step, 3.0);
}

// d: second-order step responses (damping 0.3, 100 Hz) after every stage
// start, overshoot exp(-pi z / sqrt(1 - z^2)); q: first-order responses with
// a 1 ms time constant, 2 % settling after ln(50) time constants, no overshoot.
TEST(Summarize, OvershootAndSettlingOfStepResponses)
{
    const double z = 0.3, wn = 2.0 * PI * 100.0, tau = 1e-3;
    const double wd = wn * std::sqrt(1.0 - z * z);
    const auto response = [&](double t, double& d, double& q) {
        const double start = t < 0.2 ? 0.0 : (t < 0.5 ? 0.2 : 0.5);
        double d0 = 0.0, q0 = 0.0, d1, q1;
        if (start > 0.0) {
            refs_at(start - 1e-9, d0, q0);
        }
        refs_at(t, d1, q1);
        const double x = t - start;
        const double second = 1.0 - std::exp(-z * wn * x) * (std::cos(wd * x) + z / std::sqrt(1.0 - z * z) * std::sin(wd * x));
        d = d0 + (d1 - d0) * second;
        q = q0 + (q1 - q0) * (1.0 - std::exp(-x / tau));
    };
    const host::trace tr = synthetic(response, [](double, int) { return 0.0; });
    const host::summary sum = host::summarize(tr, host::scenario{});
    ASSERT_EQ(sum.stages.size(), 3u);
    const double overshoot = 100.0 * std::exp(-PI * z / std::sqrt(1.0 - z * z));
    // The settling figure is taken on the carrier-period average, which lags
    // by half a carrier period.
    const double settling = tau * std::log(50.0) + 0.5e-4;
    for (const host::stage_summary& st : sum.stages) {
        SCOPED_TRACE(st.start);
        EXPECT_NEAR(st.d.overshoot, overshoot, 0.5);
        EXPECT_NEAR(st.q.overshoot, 0.0, 1e-6);
        EXPECT_NEAR(st.q.settling, settling, 0.02e-3);
        EXPECT_NEAR(st.d.mean, st.d.ref, 1e-6);
    }
}

// Harmonic amplitude and phase on uneven samples.
TEST(Harmonic, AmplitudeAndPhaseOfACosine)
{
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> spacing(1e-6, 20e-6);
    std::vector<double> t, y;
    for (double x = 0.0; x <= 0.3; x += spacing(rng)) {
        t.push_back(x);
        y.push_back(2.5 * std::cos(W * x + 0.7) + 0.4 * std::cos(3.0 * W * x - 1.0) + 0.3);
    }
    const std::complex<double> h1 = host::harmonic(t, y, 0.1, 0.1 + 10.0 / 60.0, 60.0);
    EXPECT_NEAR(std::abs(h1), 2.5, 1e-4);
    EXPECT_NEAR(std::arg(h1), 0.7, 1e-4);
    const std::complex<double> h3 = host::harmonic(t, y, 0.1, 0.1 + 10.0 / 60.0, 180.0);
    EXPECT_NEAR(std::abs(h3), 0.4, 1e-4);
    EXPECT_NEAR(std::arg(h3), -1.0, 1e-3);
    EXPECT_NEAR(host::thd_percent(t, y, 0.1, 0.1 + 10.0 / 60.0), 100.0 * 0.4 / 2.5, 1e-2);
    EXPECT_NEAR(host::window_mean(t, y, 0.1, 0.1 + 10.0 / 60.0), 0.3, 1e-4);
}

}  // namespace
