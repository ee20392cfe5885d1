// The fast path of the correctly rounded sine and cosine, and the entry that
// falls back to the accurate path (exact_sine_cosine_accurate.cpp).
//
// Notation: u = 2^-53, the unit roundoff; for round to nearest,
// |fl(z) - z| <= u |fl(z)| and <= u |z|.

#include "control/exact_sine_cosine.h"

#include <cstdint>

#include "control/exact_sine_cosine_tables.h"

namespace control {
namespace {

namespace tables = exact_sine_cosine_tables;

constexpr double ROUND_SHIFTER = 0x1.8p52;             // t + 1.5*2^52 - 1.5*2^52 rounds t to an integer, |t| < 2^51
constexpr double VELTKAMP_SPLITTER = 0x1p27 + 1.0;     // 2^27 + 1 splits a double into two halves of 26 bits
constexpr double GRID_SCALE = tables::TABLE_STEPS;     // [1/rad] grid points per radian
constexpr double GRID_STEP = 1.0 / GRID_SCALE;         // [rad] 1/128, exact
constexpr double HALF = 0.5;
constexpr double ONE = 1.0;
constexpr double ZERO = 0.0;
constexpr std::int64_t QUADRANT_MASK = 3;              // k mod 4
constexpr double UNIT_ROUNDOFF_MARGIN = 0x1p-52;       // 2u: bounds one rounding with room for the bound's own

// Relative error of the double-double sin|r| and cos|r| (derived above
// grid_sine_cosine); 2^-64 holds it with a factor 2.5 to spare.
constexpr double EVALUATION_ERROR = 0x1p-64;

// Error of the reduced angle per unit of |k|: the tail of pi/2 beyond the
// three parts and the rounding of k * PIO2_3 (u * PIO2_3).
constexpr double REDUCTION_ERROR_PER_K = 0x1p-120;
static_assert(tables::PIO2_TAIL_BOUND + tables::PIO2_3 * 0x1p-53 < REDUCTION_ERROR_PER_K,
              "the reduction's error per unit of k must cover the tail of pi/2 and the rounding of k*PIO2_3");

static_assert(GRID_STEP * GRID_SCALE == ONE, "the grid step must be a power of two");

struct double_double {
    double hi;
    double lo;
};

// s + e = a + b exactly, s = fl(a + b) (Knuth).
inline double_double two_sum(double a, double b)
{
    double_double out;
    out.hi = a + b;
    const double b_virtual = out.hi - a;
    out.lo = (a - (out.hi - b_virtual)) + (b - b_virtual);
    return out;
}

// s + e = a + b exactly, s = fl(a + b), when |a| >= |b| or a = 0 (Dekker).
inline double_double fast_two_sum(double a, double b)
{
    double_double out;
    out.hi = a + b;
    out.lo = b - (out.hi - a);
    return out;
}

// a = hi + lo with hi and lo of at most 26 significant bits (Veltkamp).
inline double_double split(double a)
{
    const double c = VELTKAMP_SPLITTER * a;
    double_double out;
    out.hi = c - (c - a);
    out.lo = a - out.hi;
    return out;
}

// p + e = a * b exactly, p = fl(a * b) (Dekker), given b already split.
inline double_double two_product(double a, double b, const double_double& b_split)
{
    const double_double a_split = split(a);
    double_double out;
    out.hi = a * b;
    out.lo = ((a_split.hi * b_split.hi - out.hi) + a_split.hi * b_split.lo + a_split.lo * b_split.hi) +
             a_split.lo * b_split.lo;
    return out;
}

// sin(a + d) and cos(a + d), a = i/128 the grid point g, d = dh + dl with
// |dh| <= 2^-8 (1 + 2^-40), |dl| <= u |a + d|, 0 <= a + d <= pi/4 + 2^-31:
//   sin(a + d) = Sa + Sa pc + Ca (d + ps),   cos(a + d) = Ca + Ca pc - Sa (d + ps)
//   pc = cos d - 1 = C2 dh^2 + C4 dh^4 + C6 dh^6 - dh dl,   ps = sin d - d = S3 dh^3 + S5 dh^5 + S7 dh^7
// with Sa = sin_hi + sin_mid, Ca = cos_hi + cos_mid from the table and
// Ca_hi dh, Sa_hi dh formed exactly. Error bounds, R the result (R >= 0.9 |r|
// for the sine, R >= 0.707 for the cosine, Sa <= 2R):
//   pc: polynomial roundings 1.5 * 2^-69, the final subtraction 2^-70, the
//       omitted d^8/8! 2^-79.2 and dl^2/2: |pc error| <= 2^-67.7, times Sa:   2^-66.7 R
//   ps: roundings 4u |ps|, omitted dl d^2/2 and d^9/9!:                       2^-69.4 R + 2^-69.85 R
//   the three additions of the tail, each u of a sum below 2^-15.6 R:          3 * 2^-69 R
//   the omitted Sa_mid pc and Ca_mid (dl + ps), table error 2^-105:           2^-69 R + 2^-71.5 R
// in all below 2^-65.5 R; EVALUATION_ERROR = 2^-64 keeps a factor 2.5.
void grid_sine_cosine(const tables::grid_point& g, double dh, double dl, double_double& sin_out,
                      double_double& cos_out)
{
    const double d2 = dh * dh;                                                    // dh^2
    const double pc = d2 * (tables::C2 + d2 * (tables::C4 + d2 * tables::C6)) - dh * dl;  // cos d - 1
    const double ps = dh * d2 * (tables::S3 + d2 * (tables::S5 + d2 * tables::S7));        // sin d - d
    const double d_tail = dl + ps;                                                // d - dh + ps
    const double_double dh_split = split(dh);

    // sin: Sa_hi + Ca_hi dh exactly, then the small terms, then the tail of order 2^-16
    const double_double p = two_product(g.cos_hi, dh, dh_split);                  // Ca_hi dh
    const double_double s = two_sum(g.sin_hi, p.hi);                              // Sa_hi + Ca_hi dh
    const double s_small = (s.lo + p.lo) + g.sin_mid;
    const double s_big = (g.sin_hi * pc + g.cos_hi * d_tail) + g.cos_mid * dh;    // Sa pc + Ca (dl + ps) + Ca_mid dh
    sin_out = fast_two_sum(s.hi, s_big + s_small);

    // cos: Ca_hi - Sa_hi dh exactly, then the small terms, then the tail
    const double_double q = two_product(g.sin_hi, dh, dh_split);                  // Sa_hi dh
    const double_double c = two_sum(g.cos_hi, -q.hi);                             // Ca_hi - Sa_hi dh
    const double c_small = (c.lo - q.lo) + g.cos_mid;
    const double c_big = (g.cos_hi * pc - g.sin_hi * d_tail) - g.sin_mid * dh;    // Ca pc - Sa (dl + ps) - Sa_mid dh
    cos_out = fast_two_sum(c.hi, c_big + c_small);
}

// Rounds h + l (h = fl(h + l)) to nearest when the true value y is known to
// lie within err of h + l and that whole interval rounds to one double:
// rounding is monotonic, so fl(h + (l - err)) <= fl(y) <= fl(h + (l + err)),
// and when the two ends agree fl(y) is that double. The roundings of
// l - err and l + err are below 2^-105 |h| and err includes a margin for them.
inline bool round_decided(const double_double& v, double err, double& out)
{
    const double low = v.hi + (v.lo - err);
    const double high = v.hi + (v.lo + err);
    out = low;
    return low == high;
}

inline double magnitude(double x)
{
    return x < ZERO ? -x : x;
}

}  // namespace

// x = k pi/2 + r, |k| < 2^20, r = r_hi + r_lo:
//   k = nearest integer to fl(x 2/pi), so |r| <= pi/4 + 2^-31
//   x - k PIO2_1 is exact (k PIO2_1 exact, Sterbenz), k PIO2_2 exact, their difference exact by two_sum;
//   k PIO2_3 and the low part's subtraction are rounded:
//   |r - (r_hi + r_lo)| <= |k| REDUCTION_ERROR_PER_K + u |r_lo before renormalising|.
// Then sin x and cos x are +-sin|r| or +-cos|r| by the quadrant k mod 4 and the sign of r.
bool exact_sine_cosine_fast(double x, sine_cosine& out)
{
    const double ax = magnitude(x);
    if (!(ax <= EXACT_SINE_COSINE_FAST_LIMIT)) {
        const double nan_if_not_finite = x - x;  // NaN for NaN and +-inf, 0 otherwise
        out.sin = nan_if_not_finite;
        out.cos = nan_if_not_finite;
        return nan_if_not_finite != nan_if_not_finite;
    }
    if (ax < EXACT_SINE_COSINE_TINY) {
        out.sin = x;    // sin x = x (1 - x^2/6 + ...) rounds to x, the sign of zero kept
        out.cos = ONE;  // cos x = 1 - x^2/2 + ... rounds to 1
        return true;
    }

    const double t = x * tables::TWO_OVER_PI;                          // x 2/pi
    const double k = (t + ROUND_SHIFTER) - ROUND_SHIFTER;              // nearest integer to t
    const double a = x - k * tables::PIO2_1;                           // x - k PIO2_1, exact
    const double_double r1 = two_sum(a, -(k * tables::PIO2_2));        // x - k (PIO2_1 + PIO2_2), exact
    const double r_lo = r1.lo - k * tables::PIO2_3;                    // less k PIO2_3, rounded
    double_double r = two_sum(r1.hi, r_lo);                            // r = x - k pi/2 to within the bound
    const double reduction_error = magnitude(k) * REDUCTION_ERROR_PER_K + magnitude(r_lo) * UNIT_ROUNDOFF_MARGIN;

    const bool r_negative = r.hi < ZERO;
    if (r_negative) {
        r.hi = -r.hi;
        r.lo = -r.lo;
    }
    const int i = static_cast<int>(r.hi * GRID_SCALE + HALF);         // nearest grid index
    const double dh = r.hi - static_cast<double>(i) * GRID_STEP;      // |r| - i/128, exact (Sterbenz)
    double_double sin_r;
    double_double cos_r;
    grid_sine_cosine(tables::GRID[i], dh, r.lo, sin_r, cos_r);

    double s;
    double c;
    const bool sin_decided = round_decided(sin_r, sin_r.hi * EVALUATION_ERROR + reduction_error, s);
    const bool cos_decided = round_decided(cos_r, cos_r.hi * EVALUATION_ERROR + reduction_error, c);
    if (r_negative) {
        s = -s;  // sin r = -sin|r|
    }
    switch (static_cast<std::int64_t>(k) & QUADRANT_MASK) {
    case 0:
        out.sin = s;   // sin(r)
        out.cos = c;   // cos(r)
        break;
    case 1:
        out.sin = c;   // sin(r + pi/2) = cos r
        out.cos = -s;  // cos(r + pi/2) = -sin r
        break;
    case 2:
        out.sin = -s;  // sin(r + pi) = -sin r
        out.cos = -c;  // cos(r + pi) = -cos r
        break;
    default:
        out.sin = -c;  // sin(r - pi/2) = -cos r
        out.cos = s;   // cos(r - pi/2) = sin r
        break;
    }
    return sin_decided && cos_decided;
}

sine_cosine exact_sine_cosine(double x)
{
    sine_cosine out;
    if (!exact_sine_cosine_fast(x, out)) {
        exact_sine_cosine_accurate(x, out);
    }
    return out;
}

}  // namespace control
