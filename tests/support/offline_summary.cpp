// The analysis of a whole recorded trace, as converter_sim did it before it
// summarised while the run goes: the reference that the online summary is
// checked against. Samples may be unevenly spaced: every mean and integral
// weights them by time (straight lines between samples). The harmonics use
// the analysis's own Fourier integrals, which are checked on their own
// against closed forms.
#include "support/offline_summary.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "host/analysis/fourier.h"
#include "host/converter/carrier.h"
#include "host/trace/block_frame.h"

namespace offline {

using host::axis_summary;
using host::CARRIER_PERIOD;
using host::GRID_FREQUENCY;
using host::stage_summary;
using host::summary;

namespace {

// Computes per-stage figures from a complete trace held in memory. summarize turns the phase
// currents into d-q currents, smooths them over a carrier period, splits the trace wherever a
// reference changes, and has axis and phase_thd fill in each stage. The window figures go through
// cut, which clips an interval to the trace and interpolates its ends, so unevenly spaced samples
// and arbitrary limits are handled in one place. The functions share no mutable state; a figure
// that cannot be formed is NaN.
constexpr double PI = 3.14159265358979323846;
constexpr double OMEGA = 2.0 * PI * GRID_FREQUENCY;
constexpr double STEADY_WINDOW = 0.02;                  // [s] last part of a stage for means and ripple
constexpr double THD_WINDOW = 10.0 / GRID_FREQUENCY;   // [s] ten fundamental cycles
constexpr int THD_HIGHEST = 50;                         // highest harmonic counted
constexpr double SETTLING_BAND = 0.02;                  // of the reference step
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Samples of y on [a, b], with the ends interpolated onto a and b.
struct window {
    // Both vectors have the same length: either empty, or at least two points with the first at
    // the window's start and the last at its end. Callers test for fewer than two points before
    // dividing by the width.
    std::vector<double> t, y;
};

double interpolate(const std::vector<double>& time, const std::vector<double>& y, double at)
{
    // Outside the trace the end values are held. These two returns also guarantee that upper_bound
    // below finds a position with a sample on each side, so j - 1 and j are valid.
    if (at <= time.front()) {
        return y.front();
    }
    if (at >= time.back()) {
        return y.back();
    }
    const auto it = std::upper_bound(time.begin(), time.end(), at);
    const std::size_t j = static_cast<std::size_t>(it - time.begin());
    const double t0 = time[j - 1], t1 = time[j];
    const double w = (at - t0) / (t1 - t0);
    return y[j - 1] + (y[j] - y[j - 1]) * w;
}

window cut(const std::vector<double>& time, const std::vector<double>& y, double a, double b)
{
    if (time.size() != y.size() || time.empty()) {
        throw std::invalid_argument("trace columns of different lengths or empty");
    }
    // The interval is clipped to the trace, so the window may be narrower than asked. Callers
    // therefore take the width from w.t, not from their own a and b.
    a = std::max(a, time.front());
    b = std::min(b, time.back());
    window w;
    if (!(b > a)) {
        return w;
    }
    // upper_bound skips a sample exactly at a, and lower_bound stops before one exactly at b, so
    // the interpolated ends are not doubled. With times 0, 1, 2, 3 and the interval 1 to 2.5, i0
    // is 2 and i1 is 3, and the window holds 1, 2, 2.5.
    const auto first = std::upper_bound(time.begin(), time.end(), a);
    const auto last = std::lower_bound(time.begin(), time.end(), b);
    const std::size_t i0 = static_cast<std::size_t>(first - time.begin());
    const std::size_t i1 = static_cast<std::size_t>(last - time.begin());
    w.t.reserve(i1 - i0 + 2);
    w.y.reserve(i1 - i0 + 2);
    w.t.push_back(a);
    w.y.push_back(interpolate(time, y, a));
    for (std::size_t k = i0; k < i1; ++k) {
        w.t.push_back(time[k]);
        w.y.push_back(y[k]);
    }
    w.t.push_back(b);
    w.y.push_back(interpolate(time, y, b));
    return w;
}

}  // namespace

void dq_currents(const trace& t, std::vector<double>& id, std::vector<double>& iq)
{
    const std::size_t n = t.size();
    id.resize(n);
    iq.resize(n);
    if (n == 0) {
        return;
    }
    const double sqrt3 = std::sqrt(3.0);
    double base_theta = t.theta[0];
    double base_time = t.time[0];
    for (std::size_t k = 0; k < n; ++k) {
        // theta is held between block updates, so a changed value marks a new update and restarts
        // the extrapolation there. While it stays equal, the angle runs on from the last base.
        if (k > 0 && t.theta[k] != t.theta[k - 1]) {
            base_theta = t.theta[k];
            base_time = t.time[k];
        }
        const double angle = base_theta + OMEGA * (t.time[k] - base_time);
        // Currents 10, -5, -5 give alpha = (20 + 5 + 5) / 3 = 10 and beta = 0, so the amplitude is
        // preserved. An offset common to all three phases cancels.
        const double alpha = (2.0 * t.ia[k] - t.ib[k] - t.ic[k]) / 3.0;
        const double beta = (t.ib[k] - t.ic[k]) / sqrt3;
        const double c = std::cos(angle), s = std::sin(angle);
        id[k] = alpha * c + beta * s;
        iq[k] = beta * c - alpha * s;
    }
}

double window_mean(const std::vector<double>& time, const std::vector<double>& y, double a, double b)
{
    const window w = cut(time, y, a, b);
    if (w.t.size() < 2) {
        return NaN;
    }
    double sum = 0.0;
    for (std::size_t k = 1; k < w.t.size(); ++k) {
        // Trapezoids weight by time: y = 0, 2, 2 at times 0, 1, 3 gives (1 + 4) / 3 = 1.67, where
        // a plain average of the samples would give 1.33.
        sum += 0.5 * (w.y[k] + w.y[k - 1]) * (w.t[k] - w.t[k - 1]);
    }
    return sum / (w.t.back() - w.t.front());
}

namespace {

// The analysis's Fourier integrals of a cut window (the analysis's own
// checks are closed-form cases: tests/host/analysis_test.cpp).
void fourier_integrals(const std::vector<double>& t, const std::vector<const std::vector<double>*>& ys, double omega,
                       int count, std::vector<std::complex<double>>* sums)
{
    // Room for three columns, so ys must not hold more. Each column needs as many values as t, and
    // sums must point to at least ys.size() vectors.
    const double* y[3] = {};
    for (std::size_t c = 0; c < ys.size(); ++c) {
        y[c] = ys[c]->data();
    }
    host::fourier_sums out;
    host::fourier_integrals(t.data(), t.size(), y, ys.size(), omega, count, out);
    for (std::size_t c = 0; c < ys.size(); ++c) {
        sums[c] = out[c];
    }
}

}  // namespace

std::complex<double> harmonic(const std::vector<double>& time, const std::vector<double>& y, double a, double b,
                              double f)
{
    const window w = cut(time, y, a, b);
    if (w.t.size() < 2) {
        return {NaN, NaN};
    }
    std::vector<std::complex<double>> sum;
    fourier_integrals(w.t, {&w.y}, 2.0 * PI * f, 1, &sum);
    // One order is requested, so sum[0] belongs to f itself. Over whole periods a cosine of
    // amplitude A integrates to A / 2 times the width, which this factor undoes.
    return sum[0] * (2.0 / (w.t.back() - w.t.front()));
}

namespace {

// sums[0] is the fundamental and sums[h] is harmonic h + 1; it must not be empty. The integrals
// need no scaling because a common factor cancels in the ratio. Magnitudes 10, 3, 4 give 100 *
// sqrt(9 + 16) / 10 = 50 %.
double thd_of(const std::vector<std::complex<double>>& sums)
{
    const double fundamental = std::abs(sums[0]);
    double rest = 0.0;
    for (std::size_t h = 1; h < sums.size(); ++h) {
        rest += std::norm(sums[h]);
    }
    return fundamental > 0.0 ? 100.0 * std::sqrt(rest) / fundamental : NaN;
}

// THD of the three phase currents over [a, b], sharing the harmonic weights.
void phase_thd(const trace& tr, double a, double b, double* out)
{
    // All three cuts use the same time column and limits, so their times are identical and wa.t
    // can stand for the three.
    const window wa = cut(tr.time, tr.ia, a, b);
    const window wb = cut(tr.time, tr.ib, a, b);
    const window wc = cut(tr.time, tr.ic, a, b);
    if (wa.t.size() < 2) {
        out[0] = out[1] = out[2] = NaN;
        return;
    }
    std::vector<std::complex<double>> sums[3];
    fourier_integrals(wa.t, {&wa.y, &wb.y, &wc.y}, OMEGA, THD_HIGHEST, sums);
    for (int p = 0; p < 3; ++p) {
        out[p] = thd_of(sums[p]);
    }
}

}  // namespace

double thd_percent(const std::vector<double>& time, const std::vector<double>& y, double a, double b)
{
    const window w = cut(time, y, a, b);
    if (w.t.size() < 2) {
        return NaN;
    }
    std::vector<std::complex<double>> sums;
    fourier_integrals(w.t, {&w.y}, OMEGA, THD_HIGHEST, &sums);
    return thd_of(sums);
}

namespace {

// Carrier-period moving average of y at every sample (the switching ripple
// removed), from the running time integral.
std::vector<double> carrier_average(const std::vector<double>& time, const std::vector<double>& y)
{
    const std::size_t n = time.size();
    std::vector<double> integral(n, 0.0), avg(n);
    for (std::size_t k = 1; k < n; ++k) {
        // integral[k] is the area from the first sample to sample k, so the area between two
        // moments is a difference of two entries.
        integral[k] = integral[k - 1] + 0.5 * (y[k] + y[k - 1]) * (time[k] - time[k - 1]);
    }
    std::size_t j = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const double from = time[k] - CARRIER_PERIOD;
        // Less than one full period lies behind this sample, so the average covers what there is.
        // The first sample has zero width and takes its own value.
        if (from <= time[0]) {
            avg[k] = k == 0 ? y[0] : integral[k] / (time[k] - time[0]);
            continue;
        }
        // from grows with k, so j moves forward and the whole pass stays linear. It stops in time
        // because from lies before time[k], which keeps j + 1 at or below k.
        while (time[j + 1] <= from) {
            ++j;
        }
        const double w = (from - time[j]) / (time[j + 1] - time[j]);
        const double y_from = y[j] + (y[j + 1] - y[j]) * w;
        // Adds the partial trapezoid from time[j] to from. If y rises from 0 to 4 between times 0
        // and 1 and from is 0.25, y_from is 1 and the extra area is 0.125.
        const double f_from = integral[j] + 0.5 * (y[j] + y_from) * (from - time[j]);
        avg[k] = (integral[k] - f_from) / CARRIER_PERIOD;
    }
    return avg;
}

// Samples k0 up to but not including k1 form the stage, which must not be empty. Mean and ripple
// come from the raw current, overshoot and settling from the carrier average, so that switching
// ripple does not count as leaving the band.
axis_summary axis(const std::vector<double>& time, const std::vector<double>& raw, const std::vector<double>& avg,
                  std::size_t k0, std::size_t k1, double start, double end, double ref, double prev_ref)
{
    axis_summary a;
    a.ref = ref;
    a.step = ref - prev_ref;
    // The stage's own samples only: the sample at `end` already belongs to
    // the next stage.
    end = time[k1 - 1];
    // A stage shorter than the steady window is used whole. One with a single sample has no width,
    // so mean, error and ripple become NaN.
    const double from = std::max(start, end - STEADY_WINDOW);
    a.mean = window_mean(time, raw, from, end);
    a.error = a.mean - ref;
    const window w = cut(time, raw, from, end);
    const auto mm = std::minmax_element(w.y.begin(), w.y.end());
    a.ripple_pp = w.y.empty() ? NaN : *mm.second - *mm.first;

    a.overshoot = NaN;
    a.settling = NaN;
    // Overshoot and band are relative to the step, so without a step on this axis both stay NaN.
    if (a.step == 0.0) {
        return a;
    }
    // The sign makes overshoot mean past the reference in the direction of the step. For a step
    // from 10 to 4, an average dipping to 3.4 gives worst = 0.6 and an overshoot of 10 %. Starting
    // worst at zero keeps the result from going negative.
    const double sign = a.step > 0.0 ? 1.0 : -1.0;
    double worst = 0.0;
    for (std::size_t k = k0; k < k1; ++k) {
        worst = std::max(worst, sign * (avg[k] - ref));
    }
    a.overshoot = 100.0 * worst / std::fabs(a.step);

    const double band = SETTLING_BAND * std::fabs(a.step);
    std::size_t last_out = k1;  // none
    // Searching backwards finds the last sample outside the band, so a current that enters the
    // band and leaves it again is not yet settled. The decrement inside the condition keeps the
    // unsigned index from wrapping when k0 is 0.
    for (std::size_t k = k1; k-- > k0;) {
        if (std::fabs(avg[k] - ref) > band) {
            last_out = k;
            break;
        }
    }
    if (last_out == k1) {
        a.settling = 0.0;
    } else if (last_out + 1 < k1) {
        // The crossing into the band is interpolated. e0 is above the band and e1 is not, so the
        // divisor is positive. With a band of 0.2, e0 = 0.3 and e1 = 0.1, it lies halfway between
        // the two samples. If the stage's last sample is still outside, this branch is skipped and
        // settling stays NaN.
        const double e0 = std::fabs(avg[last_out] - ref), e1 = std::fabs(avg[last_out + 1] - ref);
        const double t0 = time[last_out], t1 = time[last_out + 1];
        a.settling = t0 + (e0 - band) / (e0 - e1) * (t1 - t0) - start;
    }
    return a;
}

}  // namespace

summary summarize(const trace& t)
{
    summary out;
    const std::size_t n = t.size();
    if (n < 2) {
        return out;
    }
    std::vector<double> id, iq;
    dq_currents(t, id, iq);
    const std::vector<double> id_avg = carrier_average(t.time, id);
    const std::vector<double> iq_avg = carrier_average(t.time, iq);

    // Stages: runs of samples with the same references.
    std::vector<std::size_t> starts{0};
    for (std::size_t k = 1; k < n; ++k) {
        // A change on either axis starts a new stage for both, so one axis may have a step of zero
        // there.
        if (t.id_ref[k] != t.id_ref[k - 1] || t.iq_ref[k] != t.iq_ref[k - 1]) {
            starts.push_back(k);
        }
    }
    double prev_d = 0.0, prev_q = 0.0;  // the loop starts from rest
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t k0 = starts[i];
        const std::size_t k1 = i + 1 < starts.size() ? starts[i + 1] : n;
        stage_summary st;
        st.start = t.time[k0];
        // The end reported is the first sample of the next stage, or the trace's last sample for
        // the final stage.
        st.end = k1 < n ? t.time[k1] : t.time.back();
        const double rd = t.id_ref[k0], rq = t.iq_ref[k0];
        st.d = axis(t.time, id, id_avg, k0, k1, st.start, st.end, rd, prev_d);
        st.q = axis(t.time, iq, iq_avg, k0, k1, st.start, st.end, rq, prev_q);
        // Ten cycles up to the stage's last sample.
        const double last = t.time[k1 - 1];
        // The small tolerance keeps rounding in the time column from rejecting a stage that lasts
        // exactly ten cycles.
        const bool long_enough = last - st.start >= THD_WINDOW * (1.0 - 1e-9);
        if (long_enough) {
            phase_thd(t, last - THD_WINDOW, last, st.thd);
        } else {
            st.thd[0] = st.thd[1] = st.thd[2] = NaN;
        }
        out.stages.push_back(st);
        // The next stage's step is measured from this stage's reference, not from the current that
        // was actually reached.
        prev_d = rd;
        prev_q = rq;
    }
    return out;
}

}  // namespace offline
