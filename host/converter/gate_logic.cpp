#include "host/converter/gate_logic.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/converter/carrier.h"

namespace host {

namespace {

constexpr double HALF_PERIOD = 0.5 * CARRIER_PERIOD;
constexpr double INF = std::numeric_limits<double>::infinity();

// Switch table: on[level + 1][k].
constexpr bool TWO_LEVEL_ON[3][MAX_SWITCHES_PER_PHASE] = {
    {false, true, false, false}, {false, true, false, false}, {true, false, false, false}};
constexpr bool THREE_LEVEL_ON[3][MAX_SWITCHES_PER_PHASE] = {
    {false, false, true, true}, {false, true, true, false}, {true, true, false, false}};

bool commanded(topology t, int k, double upper, double lower, double c)
{
    return switch_commanded(t, k, phase_level(t, upper, lower, c));
}

// The time at which the carrier passes the value x in half period m (even:
// rising, odd: falling), written as the ideal legs' edges are.
double crossing(double m, double x)
{
    const double period = std::floor(m / 2.0);
    const double rise = x * CARRIER_PERIOD / (2.0 * CARRIER_PEAK);
    const bool rising = std::fmod(m, 2.0) == 0.0;
    return rising ? period * CARRIER_PERIOD + rise : period * CARRIER_PERIOD + (CARRIER_PERIOD - rise);
}

// Index of the segment that holds at t, and the time it ends (INF for the
// newest); the first segment also stands for the time before it.
std::size_t segment_at(const count_history& h, double t, double& end)
{
    std::size_t i = h.size() - 1;
    while (i > 0 && h.start(i) > t) {
        --i;
    }
    end = i + 1 < h.size() ? h.start(i + 1) : INF;
    return i;
}

// Walks switch k's command over (from, to]: calls toggle(time) at each
// change, in order, until it returns false. Returns the command just after
// `from`. Within a piece of constant counts and one half period the carrier
// is linear and the command a threshold of it: it changes at most where
// the carrier crosses one of the phase's thresholds.
template <class F>
bool walk(topology t, const count_history& h, int k, double from, double to, F toggle)
{
    bool value = command_at(t, h, k, from);
    if (h.size() == 0) {
        return value;
    }
    bool initial = value;
    bool first = true;
    double cursor = from;
    double m = std::floor(cursor / HALF_PERIOD);
    while (cursor < to) {
        double seg_end = INF;
        const std::size_t i = segment_at(h, cursor, seg_end);
        while ((m + 1.0) * HALF_PERIOD <= cursor) {
            m += 1.0;
        }
        const double boundary = (m + 1.0) * HALF_PERIOD;
        const double end = std::min({to, seg_end, boundary});
        const double u = h.upper(i), l = h.lower(i);
        const double ca = carrier(cursor), cb = carrier(end);
        const double lo = std::min(ca, cb), hi = std::max(ca, cb);
        double cuts[2];
        int n = 0;
        const double two = 0.5 * (u + l);
        const double thresholds[2] = {t == topology::two_level ? two : u, t == topology::two_level ? two : l};
        for (int j = 0; j < (t == topology::two_level ? 1 : 2); ++j) {
            const double x = thresholds[j];
            if (x > lo && x < hi) {
                const double tc = crossing(m, x);
                if (tc > cursor && tc < end) {
                    cuts[n++] = tc;
                }
            }
        }
        if (n == 2 && cuts[1] < cuts[0]) {
            std::swap(cuts[0], cuts[1]);
        }
        double a = cursor;
        for (int j = 0; j <= n; ++j) {
            const double b = j < n ? cuts[j] : end;
            if (b > a) {
                const bool v = commanded(t, k, u, l, carrier(0.5 * (a + b)));
                if (v != value) {
                    value = v;
                    if (first && a == from) {
                        initial = v;  // the command changes right at `from`: its value just after
                    } else if (!toggle(a)) {
                        return initial;
                    }
                }
                first = false;
            }
            a = b;
        }
        cursor = end;
        if (end == boundary) {
            m += 1.0;
        }
    }
    return initial;
}

}  // namespace

int switches_per_phase(topology t)
{
    return t == topology::two_level ? 2 : 4;
}

int phase_level(topology t, double upper, double lower, double c)
{
    if (t == topology::two_level) {
        return upper + lower > 2.0 * c ? 1 : -1;
    }
    return leg_level(upper, lower, c);
}

bool switch_commanded(topology t, int k, int level)
{
    const auto& table = t == topology::two_level ? TWO_LEVEL_ON : THREE_LEVEL_ON;
    return table[level + 1][k];
}

int complement(topology t, int k)
{
    if (t == topology::two_level) {
        return 1 - k;
    }
    return (k + 2) % 4;
}

void count_history::latch(double t, double upper, double lower)
{
    if (n_ > 0) {
        const segment& last = seg_[index(n_ - 1)];
        if (last.upper == upper && last.lower == lower) {
            return;
        }
    }
    if (n_ == HISTORY_SEGMENTS) {
        first_ = (first_ + 1) % HISTORY_SEGMENTS;
        --n_;
    }
    seg_[index(n_)] = {t, upper, lower};
    ++n_;
}

void count_history::at(double t, double& upper, double& lower) const
{
    if (n_ == 0) {
        upper = lower = 0.0;
        return;
    }
    double end = 0.0;
    const std::size_t i = segment_at(*this, t, end);
    upper = this->upper(i);
    lower = this->lower(i);
}

bool command_at(topology t, const count_history& h, int k, double time)
{
    double u = 0.0, l = 0.0;
    h.at(time, u, l);
    return commanded(t, k, u, l, carrier(time));
}

bool command_toggles(topology t, const count_history& h, int k, double from, double to,
                     std::vector<double>& toggles)
{
    return walk(t, h, k, from, to, [&](double at) {
        toggles.push_back(at);
        return true;
    });
}

bool gate_at(topology t, const count_history& h, int k, double dead_time, double time)
{
    if (dead_time == 0.0) {
        return command_at(t, h, k, time);
    }
    if (time - dead_time < 0.0 || !command_at(t, h, k, time)) {
        return false;  // every switch is off before the run starts
    }
    bool broken = false;
    const bool on = walk(t, h, k, time - dead_time, time, [&](double) {
        broken = true;
        return false;
    });
    return on && !broken;
}

std::size_t gate_edges(topology t, const count_history& h, int k, double dead_time, double from, double to,
                       std::vector<gate_edge>& edges)
{
    std::vector<double> toggles;
    double look = from - dead_time;
    bool value = false;
    if (dead_time > 0.0 && look < 0.0) {
        // Every switch is off before the run: a command on at 0 starts its pulse there.
        std::vector<double> after;
        if (command_toggles(t, h, k, 0.0, to, after)) {
            toggles.push_back(0.0);
        }
        toggles.insert(toggles.end(), after.begin(), after.end());
    } else {
        value = command_toggles(t, h, k, look, to, toggles);
    }
    double on_since = -INF;
    std::size_t dropped = 0;
    for (std::size_t i = 0; i < toggles.size(); ++i) {
        const double e = toggles[i];
        if (!value) {
            value = true;
            on_since = e;
            const double next = i + 1 < toggles.size() ? toggles[i + 1] : INF;
            const double rise = e + dead_time;
            if (next - e > dead_time && rise > from && rise <= to) {
                edges.push_back({rise, true});
            }
        } else {
            value = false;
            if (e > from && e <= to) {
                if (e - on_since > dead_time) {
                    edges.push_back({e, false});
                } else {
                    ++dropped;
                }
            }
        }
    }
    return dropped;
}

}  // namespace host
