#include "host/analysis/harmonics.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "host/analysis/fourier.h"
#include "host/analysis/sample_window.h"
#include "host/trace/block_frame.h"

namespace host {

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

double thd_of(const std::vector<std::complex<double>>& sums)
{
    const double fundamental = std::abs(sums[0]);
    double rest = 0.0;
    for (std::size_t h = 1; h < sums.size(); ++h) {
        rest += std::norm(sums[h]);
    }
    return fundamental > 0.0 ? 100.0 * std::sqrt(rest) / fundamental : NaN;
}

using point = history_point<P_COLUMNS>;

// n records one after the other, as the Fourier integrals read them.
strided_samples records(const point* p, std::size_t n)
{
    return {p->v + P_T, {p->v + P_IA, p->v + P_IB, p->v + P_IC}, P_COLUMNS, n};
}

void add_segment(const point& p, const point& q, fourier_sums& sums)
{
    const point pair[2] = {p, q};
    add_fourier_integrals(records(pair, 2), OMEGA, sums);
}

point interpolated(const phase_history& h, double at)
{
    point p;
    p.v[P_T] = at;
    for (std::size_t c = P_IA; c <= P_IC; ++c) {
        p.v[c] = interpolate(h, c, at);
    }
    return p;
}

}  // namespace

// The polyline from the end at a through the samples strictly inside (a, b)
// to the end at b is integrated piece by piece: the runs of samples that lie
// one after the other in the ring where they are, and each segment that
// joins two pieces on its own (the integrals add up segment by segment).
phase_harmonics analyse_phases(const phase_history& h, double a, double b)
{
    phase_harmonics out{{NaN, NaN, NaN}, NaN, NaN};
    if (h.empty()) {
        return out;
    }
    a = std::max(a, h.front().v[P_T]);
    b = std::min(b, h.back().v[P_T]);
    if (!(b > a)) {
        return out;
    }
    const std::size_t i0 = first_after(h, a, false);
    const std::size_t i1 = first_after(h, b, true);
    const point start = interpolated(h, a), end = interpolated(h, b);
    fourier_sums sums(3, std::vector<std::complex<double>>(THD_HIGHEST));
    if (i0 == i1) {
        add_segment(start, end, sums);
    } else {
        add_segment(start, h[i0], sums);
        for (std::size_t n = i0; n < i1;) {
            const std::size_t m = h.run_from(n, i1);
            add_fourier_integrals(records(&h[n], m), OMEGA, sums);
            n += m;
            if (n < i1) {
                add_segment(h[n - 1], h[n], sums);
            }
        }
        add_segment(h[i1 - 1], end, sums);
    }
    for (int p = 0; p < 3; ++p) {
        out.thd[p] = thd_of(sums[static_cast<std::size_t>(p)]);
    }
    const double scale = 2.0 / (b - a);
    const std::complex<double> rot = std::polar(1.0, 2.0 * PI / 3.0);
    const std::complex<double> pa = sums[0][0] * scale, pb = sums[1][0] * scale, pc = sums[2][0] * scale;
    out.positive_sequence = std::abs((pa + rot * pb + rot * rot * pc) / 3.0);
    out.negative_sequence = std::abs((pa + rot * rot * pb + rot * pc) / 3.0);
    return out;
}

}  // namespace host
