// Windows of time cut out of kept samples (history.h).
//
// cut() takes the samples strictly inside [a, b] and adds both ends, with
// values interpolated on the straight line between the neighbouring samples
// (an end outside the samples takes the nearest sample's values).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <limits>

#include <vector>

#include "host/analysis/history.h"

namespace host {

constexpr std::size_t MAX_WINDOW_COLUMNS = 4;

// A window's samples: times and up to MAX_WINDOW_COLUMNS columns, `size` each.
struct window {
    std::vector<double> t;
    std::vector<double> y[MAX_WINDOW_COLUMNS];  // the columns asked for, in that order
    std::size_t size = 0;
};

// Number of the first kept sample whose time is above `at` (or, with
// `or_equal`, at or above it).
template <std::size_t K>
std::size_t first_after(const history<K>& h, double at, bool or_equal)
{
    std::size_t lo = h.first(), hi = h.next();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        const double t = h[mid].v[0];
        if (or_equal ? t < at : t <= at) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

// Column c at time `at` on the straight lines between the kept samples.
template <std::size_t K>
double interpolate(const history<K>& h, std::size_t c, double at)
{
    if (at <= h.front().v[0]) {
        return h.front().v[c];
    }
    if (at >= h.back().v[0]) {
        return h.back().v[c];
    }
    const std::size_t j = first_after(h, at, false);
    const double t0 = h[j - 1].v[0], t1 = h[j].v[0];
    const double w = (at - t0) / (t1 - t0);
    return h[j - 1].v[c] + (h[j].v[c] - h[j - 1].v[c]) * w;
}

// The window [a, b] of the columns asked for, of a history with samples, a
// and b clamped to them; empty if nothing of it is left.
template <std::size_t K>
void cut(const history<K>& h, double a, double b, std::initializer_list<std::size_t> columns, window& w)
{
    w.size = 0;
    a = std::max(a, h.front().v[0]);
    b = std::min(b, h.back().v[0]);
    if (!(b > a)) {
        return;
    }
    const std::size_t i0 = first_after(h, a, false);
    const std::size_t i1 = first_after(h, b, true);
    const std::size_t n = i1 - i0 + 2;
    if (w.t.size() < n) {
        w.t.resize(n);
    }
    w.t[0] = a;
    for (std::size_t k = i0; k < i1; ++k) {
        w.t[k - i0 + 1] = h[k].v[0];
    }
    w.t[n - 1] = b;
    std::size_t col = 0;
    for (const std::size_t c : columns) {
        std::vector<double>& y = w.y[col++];
        if (y.size() < n) {
            y.resize(n);
        }
        y[0] = interpolate(h, c, a);
        for (std::size_t k = i0; k < i1; ++k) {
            y[k - i0 + 1] = h[k].v[c];
        }
        y[n - 1] = interpolate(h, c, b);
    }
    w.size = n;
}

// Time-weighted mean of y over the span of n samples (trapezoids); NaN for
// fewer than two.
inline double window_mean(const double* t, const double* y, std::size_t n)
{
    if (n < 2) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    double sum = 0.0;
    for (std::size_t k = 1; k < n; ++k) {
        sum += 0.5 * (y[k] + y[k - 1]) * (t[k] - t[k - 1]);
    }
    return sum / (t[n - 1] - t[0]);
}

// Largest minus smallest of n values; NaN for none.
inline double peak_to_peak(const double* y, std::size_t n)
{
    if (n == 0) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    const auto mm = std::minmax_element(y, y + n);
    return *mm.second - *mm.first;
}

}  // namespace host
