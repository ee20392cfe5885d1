// The analysis of a whole recorded trace, as converter_sim did it before it
// summarised while the run goes: the reference that the online summary is
// checked against. Samples may be unevenly spaced: every mean and integral
// weights them by time (straight lines between samples).
#include "support/offline_summary.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "host/converter/carrier.h"
#include "host/trace/block_frame.h"

namespace offline {

using host::axis_summary;
using host::CARRIER_PERIOD;
using host::GRID_FREQUENCY;
using host::stage_summary;
using host::summary;

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double OMEGA = 2.0 * PI * GRID_FREQUENCY;
constexpr double STEADY_WINDOW = 0.02;                  // [s] last part of a stage for means and ripple
constexpr double THD_WINDOW = 10.0 / GRID_FREQUENCY;   // [s] ten fundamental cycles
constexpr int THD_HIGHEST = 50;                         // highest harmonic counted
constexpr double SETTLING_BAND = 0.02;                  // of the reference step
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Samples of y on [a, b], with the ends interpolated onto a and b.
struct window {
    std::vector<double> t, y;
};

double interpolate(const std::vector<double>& time, const std::vector<double>& y, double at)
{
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
    a = std::max(a, time.front());
    b = std::min(b, time.back());
    window w;
    if (!(b > a)) {
        return w;
    }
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
        if (k > 0 && t.theta[k] != t.theta[k - 1]) {
            base_theta = t.theta[k];
            base_time = t.time[k];
        }
        const double angle = base_theta + OMEGA * (t.time[k] - base_time);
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
        sum += 0.5 * (w.y[k] + w.y[k - 1]) * (w.t[k] - w.t[k - 1]);
    }
    return sum / (w.t.back() - w.t.front());
}

namespace {

// Weight of a segment's start sample in the exact integral of a straight
// line times e^{-j theta s / dt} over the segment: w0 = (e^z - 1 - z) / z^2
// with z = -j theta; the end sample's weight is its conjugate. A series near
// theta = 0, where the closed form cancels.
std::complex<double> start_weight(double theta, std::complex<double> e_z)
{
    if (std::fabs(theta) < 1e-2) {
        const double t2 = theta * theta;
        return {0.5 - t2 / 24.0 + t2 * t2 / 720.0, -theta / 6.0 + theta * t2 / 120.0};
    }
    return (e_z - 1.0 + std::complex<double>(0.0, theta)) / (-theta * theta);
}

// sums[c][h - 1] = integral over [t.front(), t.back()] of y_c(t) e^{-j h omega t} dt
// for h = 1..count and every channel c, the samples joined by straight lines
// and integrated exactly, so that coarse or uneven samples give the
// harmonics of that polyline rather than aliases. Written as one weight per
// sample and harmonic; evenly spaced samples share one real weight.
void fourier_integrals(const std::vector<double>& t, const std::vector<const std::vector<double>*>& ys, double omega,
                       int count, std::vector<std::complex<double>>* sums)
{
    const std::size_t n = t.size();
    const std::size_t nc = ys.size();
    const std::size_t hc = static_cast<std::size_t>(count);
    for (std::size_t c = 0; c < nc; ++c) {
        sums[c].assign(hc, 0.0);
    }
    // Start weights of one segment of length dt, for every harmonic.
    const auto segment_weights = [&](double dt, std::vector<std::complex<double>>& w0) {
        w0.resize(hc);
        const std::complex<double> step = std::polar(1.0, -omega * dt);
        std::complex<double> step_h = step;
        for (std::size_t h = 0; h < hc; ++h) {
            w0[h] = dt * start_weight(static_cast<double>(h + 1) * omega * dt, step_h);
            step_h *= step;
        }
    };
    double uniform_dt = -1.0;
    std::vector<double> uniform_weight(hc);  // 2 Re(w0) dt for an inner sample between two such segments
    std::vector<std::complex<double>> w_prev, w_next, weight(hc), e(hc);
    const auto same = [](double a, double b) { return std::fabs(a - b) <= 1e-9 * b; };
    for (std::size_t k = 0; k < n; ++k) {
        const double dt_prev = k > 0 ? t[k] - t[k - 1] : 0.0;
        const double dt_next = k + 1 < n ? t[k + 1] - t[k] : 0.0;
        bool real_weight = false;
        if (k > 0 && k + 1 < n && same(dt_prev, dt_next)) {
            if (uniform_dt < 0.0 || !same(dt_next, uniform_dt)) {
                uniform_dt = dt_next;
                std::vector<std::complex<double>> w0;
                segment_weights(uniform_dt, w0);
                for (std::size_t h = 0; h < hc; ++h) {
                    uniform_weight[h] = 2.0 * w0[h].real();
                }
            }
            real_weight = true;
        } else {
            // weight = dt_prev conj(w0(prev)) + dt_next w0(next), dt already in w0
            for (std::size_t h = 0; h < hc; ++h) {
                weight[h] = 0.0;
            }
            if (k > 0) {
                segment_weights(dt_prev, w_prev);
                for (std::size_t h = 0; h < hc; ++h) {
                    weight[h] += std::conj(w_prev[h]);
                }
            }
            if (k + 1 < n) {
                segment_weights(dt_next, w_next);
                for (std::size_t h = 0; h < hc; ++h) {
                    weight[h] += w_next[h];
                }
            }
        }
        const std::complex<double> base = std::polar(1.0, -omega * t[k]);
        std::complex<double> eh = base;
        for (std::size_t h = 0; h < hc; ++h) {
            e[h] = real_weight ? eh * uniform_weight[h] : eh * weight[h];
            eh *= base;
        }
        for (std::size_t c = 0; c < nc; ++c) {
            const double y = (*ys[c])[k];
            std::complex<double>* out = sums[c].data();
            for (std::size_t h = 0; h < hc; ++h) {
                out[h] += y * e[h];
            }
        }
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
    return sum[0] * (2.0 / (w.t.back() - w.t.front()));
}

namespace {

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
        integral[k] = integral[k - 1] + 0.5 * (y[k] + y[k - 1]) * (time[k] - time[k - 1]);
    }
    std::size_t j = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const double from = time[k] - CARRIER_PERIOD;
        if (from <= time[0]) {
            avg[k] = k == 0 ? y[0] : integral[k] / (time[k] - time[0]);
            continue;
        }
        while (time[j + 1] <= from) {
            ++j;
        }
        const double w = (from - time[j]) / (time[j + 1] - time[j]);
        const double y_from = y[j] + (y[j + 1] - y[j]) * w;
        const double f_from = integral[j] + 0.5 * (y[j] + y_from) * (from - time[j]);
        avg[k] = (integral[k] - f_from) / CARRIER_PERIOD;
    }
    return avg;
}

axis_summary axis(const std::vector<double>& time, const std::vector<double>& raw, const std::vector<double>& avg,
                  std::size_t k0, std::size_t k1, double start, double end, double ref, double prev_ref)
{
    axis_summary a;
    a.ref = ref;
    a.step = ref - prev_ref;
    // The stage's own samples only: the sample at `end` already belongs to
    // the next stage.
    end = time[k1 - 1];
    const double from = std::max(start, end - STEADY_WINDOW);
    a.mean = window_mean(time, raw, from, end);
    a.error = a.mean - ref;
    const window w = cut(time, raw, from, end);
    const auto mm = std::minmax_element(w.y.begin(), w.y.end());
    a.ripple_pp = w.y.empty() ? NaN : *mm.second - *mm.first;

    a.overshoot = NaN;
    a.settling = NaN;
    if (a.step == 0.0) {
        return a;
    }
    const double sign = a.step > 0.0 ? 1.0 : -1.0;
    double worst = 0.0;
    for (std::size_t k = k0; k < k1; ++k) {
        worst = std::max(worst, sign * (avg[k] - ref));
    }
    a.overshoot = 100.0 * worst / std::fabs(a.step);

    const double band = SETTLING_BAND * std::fabs(a.step);
    std::size_t last_out = k1;  // none
    for (std::size_t k = k1; k-- > k0;) {
        if (std::fabs(avg[k] - ref) > band) {
            last_out = k;
            break;
        }
    }
    if (last_out == k1) {
        a.settling = 0.0;
    } else if (last_out + 1 < k1) {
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
        st.end = k1 < n ? t.time[k1] : t.time.back();
        const double rd = t.id_ref[k0], rq = t.iq_ref[k0];
        st.d = axis(t.time, id, id_avg, k0, k1, st.start, st.end, rd, prev_d);
        st.q = axis(t.time, iq, iq_avg, k0, k1, st.start, st.end, rq, prev_q);
        // Ten cycles up to the stage's last sample.
        const double last = t.time[k1 - 1];
        const bool long_enough = last - st.start >= THD_WINDOW * (1.0 - 1e-9);
        if (long_enough) {
            phase_thd(t, last - THD_WINDOW, last, st.thd);
        } else {
            st.thd[0] = st.thd[1] = st.thd[2] = NaN;
        }
        out.stages.push_back(st);
        prev_d = rd;
        prev_q = rq;
    }
    return out;
}

}  // namespace offline
