// The fast path of the correctly rounded sine and cosine, and the entry that
// falls back to the accurate path (exact_sine_cosine_accurate.cpp).
//
// Notation: u = 2^-53, the unit roundoff; for round to nearest,
// |fl(z) - z| <= u |fl(z)| and <= u |z|.

#include "control/exact_sine_cosine.h"

#include <cstdint>

#include "control/exact_sine_cosine_accurate.h"
#include "control/exact_sine_cosine_tables.h"

// The evaluation is inlined into both of its callers (the fast path, and
// the expansion that tools check): a call would pass its results through memory.
#if defined(__GNUC__)
#define DQ_EXACT_SINE_COSINE_INLINE inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define DQ_EXACT_SINE_COSINE_INLINE __forceinline
#else
#define DQ_EXACT_SINE_COSINE_INLINE inline
#endif

namespace control {
namespace {

namespace tables = exact_sine_cosine_tables;

constexpr double ROUND_SHIFTER = 0x1.8p52;             // t + 1.5*2^52 - 1.5*2^52 rounds t to an integer, |t| < 2^51
constexpr double VELTKAMP_SPLITTER = 0x1p27 + 1.0;     // 2^27 + 1 splits a double into two halves of 26 bits
constexpr double ONE = 1.0;
constexpr std::uint64_t GRID_INDEX_MASK = tables::GRID_POINTS - 1;  // j mod 256
constexpr int QUADRANT_SHIFT = 8;                      // j / 256
constexpr std::uint64_t QUADRANT_MASK = 3;             // mod 4
constexpr double R_LO_ROUNDINGS = 0x1p-49;             // 16u: r_lo's own rounding, 4u in the sums, rl^2/2, margin
constexpr double R_LO_CUBIC = 0.25;                    // bounds the omitted rl rh^3/6 + rl rh^4/24, margin

static_assert(tables::GRID_POINTS == 1 << QUADRANT_SHIFT, "the grid index is the low bits of j");
constexpr double EXACT_PRODUCT_LIMIT = 0x1p22;  // |j| below 2^22 keeps j STEP_1 and j STEP_2 exact (31-bit parts)
static_assert(EXACT_SINE_COSINE_FAST_LIMIT * tables::GRID_PER_RADIAN < EXACT_PRODUCT_LIMIT,
              "j * STEP_1 and j * STEP_2 must be exact for every j of the fast path");

// Relative error of the double-double sin(phi + r) and cos(phi + r)
// (derived above grid_sine_cosine); 2^-65 holds it with a factor 3 to spare.
constexpr double EVALUATION_ERROR = 0x1p-65;

// Error of the reduced angle per unit of |j|: the tail of pi/512 beyond the
// three parts and the rounding of j * STEP_3 (u |STEP_3|).
constexpr double REDUCTION_ERROR_PER_J = 0x1p-125;
constexpr double UNIT_ROUNDOFF = 0x1p-53;  // u
static_assert(tables::STEP_TAIL_BOUND + UNIT_ROUNDOFF * (tables::STEP_3 < 0 ? -tables::STEP_3 : tables::STEP_3) <
                  REDUCTION_ERROR_PER_J,
              "the reduction's error per unit of j must cover the tail of pi/512 and the rounding of j*STEP_3");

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

// sin(phi + r) and cos(phi + r), phi = i pi/512 the grid point g, r = rh + rl
// with |rh| <= rho = pi/1024 (1 + 2^-30) = 2^-8.35 and rl small (below):
//   sin(phi + r) = Sp + Sp pc + Cp (rh + rlc + ps),   cos(phi + r) = Cp + Cp pc - Sp (rh + rlc + ps)
//   pc = cos r - 1 = (C2 rh^2 - rh rl) + rh^4 (C4 + C6 rh^2)       (+ O(rl rh^3/6, rl^2/2, rh^8/8!))
//   ps = sin rh - rh = rh^3 ((S3 + S5 rh^2) + S7 rh^4)            (+ O(rh^9/9!))
//   rlc = rl (1 + C2 rh^2), so that rh + rlc + ps = sin r          (+ O(rl rh^4/24))
// with Sp = sin_hi + sin_mid, Cp = cos_hi + cos_mid from the table. Cp_hi rh
// is Cp_head rh_head, exact (26-bit halves: the table's head and rh's
// Veltkamp split), plus its rest Cp_head rh_tail + (Cp_hi - Cp_head) rh,
// rounded into the tail; likewise Sp_hi rh. The terms in rl that are left out are
// below |rl| (|rh| rh^2/4 + 2^-52) in all, and the roundings of the sums in
// which rl is the largest term below 4u |rl|: the caller adds both to the
// reduction's error. The other errors, relative to the result R (R >= rho/1.0001
// except for the sine at i = 0, where R = sin r; the multiplier of pc, Sp for
// the sine and Cp for the cosine, is at most 2R; u = 2^-53):
//   pc: rh^2 rounded (u rh^2/2) and the two additions (u each) of terms below
//       2^-17.7, the omitted r^8/8! (2^-82): |pc error| <= 2^-69.1, times 2R:   2^-68.1 R
//   ps: five roundings, 5u |ps| <= 5u rho^2/6 R; the omitted r^9/9!, the
//       rounding of S3 (2^-56 rh^3):                                            2^-69.9 R + 2^-72.6 R
//   the product Sp_hi pc and the two additions of the tail that involve it,
//   each u of at most 2^-16.7 R:                                                3 * 2^-69.7 R
//   the omitted Sp_mid pc and Cp_mid (rl + ps), the table's 2^-106, the
//   roundings of the small terms (u of a few u R) and of the products'
//   rests (3u of terms below 2^-25 R):                                         2^-69.7 R + 2^-74 R
// in all below 2^-66.6 R; EVALUATION_ERROR = 2^-65 keeps a factor 3.
DQ_EXACT_SINE_COSINE_INLINE void grid_sine_cosine(const tables::grid_point& g, double rh, double rl, double r2,
                                                  double_double& sin_out, double_double& cos_out)
{
    const double r4 = r2 * r2;                                                                // rh^4
    const double pc = (tables::C2 * r2 - rh * rl) + r4 * (tables::C4 + r2 * tables::C6);      // cos r - 1
    const double ps = (rh * r2) * ((tables::S3 + r2 * tables::S5) + r4 * tables::S7);         // sin rh - rh
    const double rlc = rl + rl * (tables::C2 * r2);                                           // rl cos rh
    const double_double rh_split = split(rh);

    // sin: Sp_hi + Cp_head rh_head exactly, the small terms, then the tail of order 2^-17
    const double p_hi = g.cos_head * rh_split.hi;                                        // exact: 26 x 26 bits
    const double p_rest = g.cos_head * rh_split.lo + (g.cos_hi - g.cos_head) * rh;      // Cp_hi rh - p_hi
    const double_double s = fast_two_sum(g.sin_hi, p_hi);                               // Sp_hi + p_hi
    const double s_small = ((s.lo + p_rest) + g.sin_mid) + (g.cos_mid * rh + g.cos_hi * rlc);  // Sp_mid + Cp_mid rh + Cp rlc
    const double s_big = g.sin_hi * pc + g.cos_hi * ps;                                  // Sp pc + Cp ps
    sin_out = two_sum(s.hi, s_big + s_small);  // two_sum: at i = 0 the tail may outweigh rh

    // cos: Cp_hi - Sp_head rh_head exactly, the small terms, then the tail
    const double q_hi = g.sin_head * rh_split.hi;                                        // exact
    const double q_rest = g.sin_head * rh_split.lo + (g.sin_hi - g.sin_head) * rh;      // Sp_hi rh - q_hi
    const double_double c = fast_two_sum(g.cos_hi, -q_hi);                              // Cp_hi - q_hi
    const double c_small = ((c.lo - q_rest) + g.cos_mid) - (g.sin_mid * rh + g.sin_hi * rlc);  // Cp_mid - Sp_mid rh - Sp rlc
    const double c_big = g.cos_hi * pc - g.sin_hi * ps;                                  // Cp pc - Sp ps
    cos_out = fast_two_sum(c.hi, c_big + c_small);  // |c.hi| >= rho/2 outweighs the tail
}

// Rounds h + l (h = fl(h + l)) to nearest when the true value y is known to
// lie within err of h + l and that whole interval rounds to one double:
// rounding is monotonic, so fl(h + (l - err)) <= fl(y) <= fl(h + (l + err)),
// and when the two ends agree fl(y) is that double. The roundings of
// l - err and l + err are below 2^-105 |h| and err includes a margin for them.
inline bool round_decided(double hi, double lo, double err, double& out)
{
    const double low = hi + (lo - err);
    const double high = hi + (lo + err);
    out = low;
    return low == high;
}

// |x| for finite x (as one maximum instruction; the sign of a zero may stay).
inline double magnitude(double x)
{
    const double minus_x = -x;
    return x > minus_x ? x : minus_x;
}

struct fast_decision {
    bool sin_decided;
    bool cos_decided;
};

inline double negated(double v)
{
    return -v;
}

inline double_double negated(const double_double& v)
{
    return double_double{-v.hi, -v.lo};
}

// sin x and cos x from s = sin(phi + r), c = cos(phi + r) and the quadrant q of x.
template <class value>
inline void map_quadrant(std::uint64_t q, const value& s, const value& c, value& sin_x, value& cos_x)
{
    switch (q) {
    case 0:
        sin_x = s;           // sin(phi + r)
        cos_x = c;           // cos(phi + r)
        break;
    case 1:
        sin_x = c;           // sin(phi + r + pi/2) = cos(phi + r)
        cos_x = negated(s);  // cos(phi + r + pi/2) = -sin(phi + r)
        break;
    case 2:
        sin_x = negated(s);  // sin(phi + r + pi) = -sin(phi + r)
        cos_x = negated(c);  // cos(phi + r + pi) = -cos(phi + r)
        break;
    default:
        sin_x = negated(c);  // sin(phi + r - pi/2) = -cos(phi + r)
        cos_x = s;           // cos(phi + r - pi/2) = sin(phi + r)
        break;
    }
}

struct grid_evaluation {
    double_double s;         // sin(phi + r)
    double_double c;         // cos(phi + r)
    double s_error;          // bound of |sin(phi + r) - s|
    double c_error;          // bound of |cos(phi + r) - c|
    std::uint64_t quadrant;  // x = quadrant pi/2 + phi + r (mod 2 pi)
};

// x = j pi/512 + r, |j| < 2^22, r = r_hi + r_lo (not renormalised):
//   j = nearest integer to fl(x 512/pi), so |r| <= pi/1024 (1 + 2^-30)
//   x - j STEP_1 is exact (j STEP_1 exact, Sterbenz), j STEP_2 exact, their difference exact by two_sum;
//   j STEP_3 and the low part's subtraction are rounded:
//   |r - (r_hi + r_lo)| <= |j| REDUCTION_ERROR_PER_J + u |r_lo|,
//   |r_lo| <= u |r_hi| + |j STEP_3| (1 + 2u) <= 2^-51.
// The evaluation's terms and roundings in r_lo add |r_lo| (|r_hi| r_hi^2/4 + 2^-52 + 4u),
// so the absolute error of both results is within
//   reduction_error = |j| REDUCTION_ERROR_PER_J + |r_lo| (R_LO_ROUNDINGS + |r_hi| r_hi^2 R_LO_CUBIC).
// j = 256 q + i: x = q pi/2 + phi_i + r, and sin x, cos x are +-sin or +-cos of phi_i + r by q mod 4.
// For EXACT_SINE_COSINE_TINY <= |x| <= EXACT_SINE_COSINE_FAST_LIMIT.
DQ_EXACT_SINE_COSINE_INLINE grid_evaluation evaluate(double x)
{
    const double t = x * tables::GRID_PER_RADIAN;                      // x 512/pi
    const double jd = (t + ROUND_SHIFTER) - ROUND_SHIFTER;             // nearest integer to t
    const double a = x - jd * tables::STEP_1;                          // x - j STEP_1, exact
    const double_double r1 = two_sum(a, -(jd * tables::STEP_2));       // x - j (STEP_1 + STEP_2), exact
    const double r_lo = r1.lo - jd * tables::STEP_3;                   // less j STEP_3, rounded
    const double r2 = r1.hi * r1.hi;                                   // r_hi^2
    const double reduction_error = magnitude(jd) * REDUCTION_ERROR_PER_J +
                                   magnitude(r_lo) * (R_LO_ROUNDINGS + magnitude(r1.hi) * r2 * R_LO_CUBIC);

    const std::uint64_t j = static_cast<std::uint64_t>(static_cast<std::int64_t>(jd));  // two's complement
    grid_evaluation out;
    grid_sine_cosine(tables::GRID[j & GRID_INDEX_MASK], r1.hi, r_lo, r2, out.s, out.c);
    out.s_error = magnitude(out.s.hi) * EVALUATION_ERROR + reduction_error;
    out.c_error = magnitude(out.c.hi) * EVALUATION_ERROR + reduction_error;
    out.quadrant = (j >> QUADRANT_SHIFT) & QUADRANT_MASK;
    return out;
}

fast_decision fast_path(double x, sine_cosine& out)
{
    const double ax = magnitude(x);
    if (!(ax <= EXACT_SINE_COSINE_FAST_LIMIT)) {
        const double nan_if_not_finite = x - x;  // NaN for NaN and +-inf, 0 otherwise
        out.sin = nan_if_not_finite;
        out.cos = nan_if_not_finite;
        const bool not_finite = nan_if_not_finite != nan_if_not_finite;
        return fast_decision{not_finite, not_finite};
    }
    if (ax < EXACT_SINE_COSINE_TINY) {
        out.sin = x;    // sin x = x (1 - x^2/6 + ...) rounds to x, the sign of zero kept
        out.cos = ONE;  // cos x = 1 - x^2/2 + ... rounds to 1
        return fast_decision{true, true};
    }
    const grid_evaluation g = evaluate(x);
    double s;
    double c;
    const bool s_decided = round_decided(g.s.hi, g.s.lo, g.s_error, s);
    const bool c_decided = round_decided(g.c.hi, g.c.lo, g.c_error, c);
    map_quadrant(g.quadrant, s, c, out.sin, out.cos);
    const bool odd = (g.quadrant & 1) != 0;  // sin x and cos x come from c and s
    fast_decision d;
    d.sin_decided = odd ? c_decided : s_decided;
    d.cos_decided = odd ? s_decided : c_decided;
    return d;
}

}  // namespace

bool exact_sine_cosine_fast_expansion(double x, sine_cosine_expansion& out)
{
    const double ax = magnitude(x);
    if (!(ax >= EXACT_SINE_COSINE_TINY && ax <= EXACT_SINE_COSINE_FAST_LIMIT)) {
        return false;
    }
    const grid_evaluation g = evaluate(x);
    double_double sin_x;
    double_double cos_x;
    map_quadrant(g.quadrant, g.s, g.c, sin_x, cos_x);
    out.sin_hi = sin_x.hi;
    out.sin_lo = sin_x.lo;
    out.cos_hi = cos_x.hi;
    out.cos_lo = cos_x.lo;
    out.sin_error = (g.quadrant & 1) != 0 ? g.c_error : g.s_error;  // the error follows its value
    out.cos_error = (g.quadrant & 1) != 0 ? g.s_error : g.c_error;
    return true;
}

bool exact_sine_cosine_fast(double x, sine_cosine& out)
{
    const fast_decision d = fast_path(x, out);
    return d.sin_decided && d.cos_decided;
}

sine_cosine exact_sine_cosine(double x)
{
    sine_cosine out;
    const fast_decision d = fast_path(x, out);
    if (!d.sin_decided || !d.cos_decided) {
        accurate_sine_cosine_parts(x, !d.sin_decided, !d.cos_decided, out);
    }
    return out;
}

}  // namespace control
