// Windows of time cut out of the samples the online analysis keeps.
//
// A point holds a time and K - 1 values; a ring holds points in increasing
// time. cut() takes the points strictly inside [a, b] and adds both ends,
// with values interpolated on the straight line between the neighbouring
// points (an end outside the points takes the nearest point's values).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "host/analysis/sample_ring.h"

namespace host {

template <std::size_t K>
struct point {
    double v[K];  // v[0]: time [s]
};

template <std::size_t K>
struct window {
    std::vector<double> t;
    std::vector<double> y[K - 1];
    void clear()
    {
        t.clear();
        for (auto& c : y) {
            c.clear();
        }
    }
};

// Index of the first point whose time is above `at` (or, with `or_equal`,
// at or above it).
template <std::size_t K>
std::size_t first_after(const sample_ring<point<K>>& ring, double at, bool or_equal)
{
    std::size_t lo = 0, hi = ring.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        const double t = ring[mid].v[0];
        if (or_equal ? t < at : t <= at) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

// Value c (1..K-1) at time `at` on the straight lines between the points.
template <std::size_t K>
double interpolate(const sample_ring<point<K>>& ring, std::size_t c, double at)
{
    if (at <= ring.front().v[0]) {
        return ring.front().v[c];
    }
    if (at >= ring.back().v[0]) {
        return ring.back().v[c];
    }
    const std::size_t j = first_after(ring, at, false);
    const double t0 = ring[j - 1].v[0], t1 = ring[j].v[0];
    const double w = (at - t0) / (t1 - t0);
    return ring[j - 1].v[c] + (ring[j].v[c] - ring[j - 1].v[c]) * w;
}

// The window [a, b] of a non-empty ring, a and b clamped to its points; empty
// if nothing of it is left.
template <std::size_t K>
void cut(const sample_ring<point<K>>& ring, double a, double b, window<K>& w)
{
    w.clear();
    a = std::max(a, ring.front().v[0]);
    b = std::min(b, ring.back().v[0]);
    if (!(b > a)) {
        return;
    }
    const std::size_t i0 = first_after(ring, a, false);
    const std::size_t i1 = first_after(ring, b, true);
    w.t.push_back(a);
    for (std::size_t k = i0; k < i1; ++k) {
        w.t.push_back(ring[k].v[0]);
    }
    w.t.push_back(b);
    for (std::size_t c = 1; c < K; ++c) {
        std::vector<double>& y = w.y[c - 1];
        y.push_back(interpolate(ring, c, a));
        for (std::size_t k = i0; k < i1; ++k) {
            y.push_back(ring[k].v[c]);
        }
        y.push_back(interpolate(ring, c, b));
    }
}

// Time-weighted mean of y over the window's span (trapezoids); NaN for fewer
// than two samples.
inline double window_mean(const std::vector<double>& t, const std::vector<double>& y)
{
    if (t.size() < 2) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    double sum = 0.0;
    for (std::size_t k = 1; k < t.size(); ++k) {
        sum += 0.5 * (y[k] + y[k - 1]) * (t[k] - t[k - 1]);
    }
    return sum / (t.back() - t.front());
}

// Largest minus smallest value; NaN for none.
inline double peak_to_peak(const std::vector<double>& y)
{
    if (y.empty()) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    const auto mm = std::minmax_element(y.begin(), y.end());
    return *mm.second - *mm.first;
}

// Drops the oldest points while the next one is at or before `keep_from`,
// so that the oldest one left is the last point at or before it.
template <std::size_t K>
void drop_before(sample_ring<point<K>>& ring, double keep_from)
{
    while (ring.size() >= 2 && ring[1].v[0] <= keep_from) {
        ring.pop_front();
    }
}

}  // namespace host
