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
#include <iterator>
#include <limits>
#include <vector>

#include "host/analysis/history.h"

namespace host {

struct window {
    std::vector<double> t;
    std::vector<std::vector<double>> y;  // one per column asked for, in that order
};

// Column c of the kept samples, sample by sample, for copying out.
template <std::size_t K>
struct column_iterator {
    using iterator_category = std::random_access_iterator_tag;
    using value_type = double;
    using difference_type = std::ptrdiff_t;
    using pointer = const double*;
    using reference = const double&;

    const history<K>* h;
    std::size_t n, c;

    reference operator*() const { return (*h)[n].v[c]; }
    reference operator[](difference_type d) const { return (*h)[n + static_cast<std::size_t>(d)].v[c]; }
    column_iterator& operator++() { ++n; return *this; }
    column_iterator operator++(int) { column_iterator old = *this; ++n; return old; }
    column_iterator& operator--() { --n; return *this; }
    column_iterator operator--(int) { column_iterator old = *this; --n; return old; }
    column_iterator& operator+=(difference_type d) { n += static_cast<std::size_t>(d); return *this; }
    column_iterator& operator-=(difference_type d) { n -= static_cast<std::size_t>(d); return *this; }
    column_iterator operator+(difference_type d) const { return {h, n + static_cast<std::size_t>(d), c}; }
    column_iterator operator-(difference_type d) const { return {h, n - static_cast<std::size_t>(d), c}; }
    difference_type operator-(const column_iterator& o) const
    {
        return static_cast<difference_type>(n) - static_cast<difference_type>(o.n);
    }
    bool operator==(const column_iterator& o) const { return n == o.n; }
    bool operator!=(const column_iterator& o) const { return n != o.n; }
    bool operator<(const column_iterator& o) const { return n < o.n; }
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
    w.t.clear();
    w.y.assign(columns.size(), {});
    a = std::max(a, h.front().v[0]);
    b = std::min(b, h.back().v[0]);
    if (!(b > a)) {
        return;
    }
    const std::size_t i0 = first_after(h, a, false);
    const std::size_t i1 = first_after(h, b, true);
    const std::size_t n = i1 - i0 + 2;
    w.t.reserve(n);
    w.t.push_back(a);
    w.t.insert(w.t.end(), column_iterator<K>{&h, i0, 0}, column_iterator<K>{&h, i1, 0});
    w.t.push_back(b);
    std::size_t col = 0;
    for (const std::size_t c : columns) {
        std::vector<double>& y = w.y[col++];
        y.reserve(n);
        y.push_back(interpolate(h, c, a));
        y.insert(y.end(), column_iterator<K>{&h, i0, c}, column_iterator<K>{&h, i1, c});
        y.push_back(interpolate(h, c, b));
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

}  // namespace host
