// The accurate path of the correctly rounded sine and cosine: integer
// arithmetic only, for every finite argument.
//
// Numbers are unsigned fixed point with one integer limb and eight fraction
// limbs of 32 bits: value = sum over j of limb[j] 2^(-32 j). The unit of
// the last place is e = 2^-256; every error below is counted in e.
//
//   reduction: |x| 2/pi = 4n + q + f by a product of the integer mantissa of x
//     with 352 bits of 2/pi taken at the exponent of x (bits that only add
//     multiples of 4 are skipped); f is exact to < 1.01 e (bits below 2^-256
//     dropped, 2/pi cut after the window: < 2^-266).
//   |r| = g pi/2 with g = f, or 1 - f and the quadrant one up, so that g <= 1/2:
//     error < 1.01 e pi/2 + e/2 (pi/2 truncated) + 1.01 e (product) < 3.1 e.
//   sin|r| = |r| (S0 - u (S1 - u (S2 - ...))), cos|r| = C0 - u (C1 - u (C2 - ...)),
//     u = r^2 (error < 2 * 0.786 * 3.1 e + 1.01 e < 5.9 e), Sn = 1/(2n+1)!, Cn = 1/(2n)!,
//     truncated (< e each) and cut where the next term is below 2^-260.
//     A Horner step T <- Cn - u T adds e (coefficient) + 1.01 e (product) +
//     u times T's error (u <= 0.617) + T times u's error (T <= 1/6 for the
//     sine, 1/2 for the cosine's last step), so the sine's inner sum stays
//     below 7.9 e and the sine below 10.4 e; the cosine stays below 7.7 e.
//   ACCURATE_ERROR_UNITS = 64 e = 2^-250 bounds both with a factor 6 to spare.
// The rounding is decided when V - 64 e and V + 64 e round to the same
// double, so a decided result is the correctly rounded one. It is undecided
// only for a value within 2^-250 of a rounding boundary: relative to the
// result that is 2^-196 for |x| <= 4 (there |r| >= 2^-54, at the doubles
// nearest pi/2 and pi) and 2^-189 at the double nearest a multiple of pi/2
// (6381956970095103 * 2^797, |r| = 2^-60.9), while the nearest cases to a
// boundary that tools/sincos_check has found are about 2^-36 units in the
// last place, i.e. 2^-89 relative.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "control/exact_sine_cosine.h"
#include "control/exact_sine_cosine_accurate.h"
#include "control/exact_sine_cosine_tables.h"

namespace control {
namespace {

namespace tables = exact_sine_cosine_tables;

constexpr int LIMBS = tables::FIXED_LIMB_COUNT;  // one integer limb, eight fraction limbs
constexpr int LIMB_BITS = 32;
constexpr std::uint64_t LIMB_MASK = 0xffffffffu;
constexpr std::uint32_t LIMB_TOP_BIT = 0x80000000u;
constexpr int GUARD_COLUMN = LIMBS + 1;          // lowest column a product sums
constexpr int WINDOW_LIMBS = 11;                  // limbs of 2/pi multiplied by the mantissa
constexpr int PRODUCT_LIMBS = WINDOW_LIMBS + 2;   // a 53-bit mantissa is two limbs
constexpr int SKIPPED_BITS_OFFSET = 2;            // terms of weight 2^2 and up are multiples of 4
constexpr std::uint64_t ACCURATE_ERROR_UNITS = 64;  // [2^-256] error bound of both results
constexpr std::uint32_t QUADRANT_MASK = 3;

constexpr int MANTISSA_BITS = 52;
constexpr int EXPONENT_BIAS = 1023;
constexpr std::uint64_t MANTISSA_MASK = (std::uint64_t{1} << MANTISSA_BITS) - 1;
constexpr std::uint64_t IMPLICIT_BIT = std::uint64_t{1} << MANTISSA_BITS;
constexpr std::uint64_t EXPONENT_MASK = 0x7ff;
constexpr int DOUBLE_BITS = 64;
constexpr int KEPT_BITS = 53;                                  // significant bits of a double
constexpr int DROPPED_BITS = DOUBLE_BITS - KEPT_BITS;          // of a 64-bit window
constexpr std::uint64_t ROUND_BIT = std::uint64_t{1} << (DROPPED_BITS - 1);
constexpr std::uint64_t STICKY_MASK = ROUND_BIT - 1;
constexpr std::uint64_t MANTISSA_OVERFLOW = std::uint64_t{1} << KEPT_BITS;

constexpr double ONE = 1.0;
constexpr double ZERO = 0.0;

static_assert(sizeof(double) == sizeof(std::uint64_t), "a double is 64 bits");

struct fixed_point {
    std::uint32_t limb[LIMBS];  // limb[0] integer part, limb[j] weight 2^(-32 j)
};

fixed_point fixed_from(const std::uint32_t (&limbs)[LIMBS])
{
    fixed_point out;
    for (int j = 0; j < LIMBS; ++j) {
        out.limb[j] = limbs[j];
    }
    return out;
}

// a * b for a, b < 2, truncated, by columns from the guard column 10 up
// (product scanning): column k sums the halves of the 64-bit products
// a_i b_j with i + j = k, the high halves one column up, and the carry of
// the column below. Dropped: limbs 9 and 10 of the sum and the products
// with i + j > 10, together below 1.01 e; the result is never above the
// exact product.
fixed_point fixed_multiply(const fixed_point& a, const fixed_point& b)
{
    fixed_point out;
    std::uint64_t carry = 0;
    for (int k = GUARD_COLUMN; k >= 0; --k) {
        std::uint64_t low_halves = carry;  // weight 2^(-32 k); at most 11 halves and a carry below 2^38
        std::uint64_t high_halves = 0;     // weight 2^(-32 (k - 1))
        const int i_first = k < LIMBS ? 0 : k - (LIMBS - 1);
        const int i_last = k < LIMBS ? k : LIMBS - 1;
        for (int i = i_first; i <= i_last; ++i) {
            const std::uint64_t p = std::uint64_t{a.limb[i]} * b.limb[k - i];  // a_i b_(k-i)
            low_halves += p & LIMB_MASK;
            high_halves += p >> LIMB_BITS;
        }
        if (k < LIMBS) {
            out.limb[k] = static_cast<std::uint32_t>(low_halves & LIMB_MASK);
        }
        carry = (low_halves >> LIMB_BITS) + high_halves;  // into the column above
    }
    return out;
}

// a - b for a >= b, exact.
fixed_point fixed_subtract(const fixed_point& a, const fixed_point& b)
{
    fixed_point out;
    std::uint64_t borrow = 0;
    for (int k = LIMBS - 1; k >= 0; --k) {
        const std::uint64_t d = std::uint64_t{a.limb[k]} - b.limb[k] - borrow;
        out.limb[k] = static_cast<std::uint32_t>(d & LIMB_MASK);
        borrow = (d >> LIMB_BITS) & 1;
    }
    return out;
}

// v + units e (add) or v - units e (subtract), for v >= units e.
fixed_point fixed_offset(const fixed_point& v, std::uint64_t units, bool add)
{
    fixed_point delta = {};
    delta.limb[LIMBS - 1] = static_cast<std::uint32_t>(units);
    if (!add) {
        return fixed_subtract(v, delta);
    }
    fixed_point out;
    std::uint64_t carry = 0;
    for (int k = LIMBS - 1; k >= 0; --k) {
        const std::uint64_t s = std::uint64_t{v.limb[k]} + delta.limb[k] + carry;
        out.limb[k] = static_cast<std::uint32_t>(s & LIMB_MASK);
        carry = s >> LIMB_BITS;
    }
    return out;
}

// The double nearest to v (ties to even), 0 < v < 2^32; v >= 2^-224 so that
// the 64 bits from its leading one lie within the limbs.
double fixed_round(const fixed_point& v)
{
    int top = 0;
    while (top < LIMBS && v.limb[top] == 0) {
        ++top;
    }
    if (top == LIMBS) {
        return ZERO;
    }
    int lead = 0;  // leading zeros of limb[top]
    while ((v.limb[top] << lead & LIMB_TOP_BIT) == 0) {
        ++lead;
    }
    const auto limb_at = [&v](int k) -> std::uint64_t { return k < LIMBS ? v.limb[k] : 0; };
    const std::uint64_t pair = limb_at(top) << LIMB_BITS | limb_at(top + 1);
    const std::uint64_t third = limb_at(top + 2);
    const std::uint64_t window = lead == 0 ? pair : pair << lead | third >> (LIMB_BITS - lead);
    bool sticky = (window & STICKY_MASK) != 0 || ((third << lead) & LIMB_MASK) != 0;
    for (int k = top + 3; k < LIMBS; ++k) {
        sticky = sticky || v.limb[k] != 0;
    }
    std::uint64_t mantissa = window >> DROPPED_BITS;
    int exponent = -LIMB_BITS * top + (LIMB_BITS - 1 - lead);  // weight of the leading one
    if ((window & ROUND_BIT) != 0 && (sticky || (mantissa & 1) != 0)) {
        ++mantissa;  // round up: above the midpoint, or on it with an odd mantissa
        if (mantissa == MANTISSA_OVERFLOW) {
            mantissa >>= 1;
            ++exponent;
        }
    }
    const std::uint64_t bits =
        static_cast<std::uint64_t>(exponent + EXPONENT_BIAS) << MANTISSA_BITS | (mantissa & MANTISSA_MASK);
    double out;
    std::memcpy(&out, &bits, sizeof out);
    return out;
}

// The correctly rounded double of a value known to within ACCURATE_ERROR_UNITS e
// of v; false, with the nearest double to v, when the interval holds a rounding boundary.
bool fixed_round_decided(const fixed_point& v, double& out)
{
    const double low = fixed_round(fixed_offset(v, ACCURATE_ERROR_UNITS, false));
    const double high = fixed_round(fixed_offset(v, ACCURATE_ERROR_UNITS, true));
    out = fixed_round(v);
    return low == high;
}

// Bits pos to pos + 31 of a little-endian integer of PRODUCT_LIMBS limbs (0 beyond it).
std::uint32_t bits_at(const std::uint32_t (&n)[PRODUCT_LIMBS], int pos)
{
    const int k = pos / LIMB_BITS;
    const int shift = pos % LIMB_BITS;
    const std::uint64_t low = k < PRODUCT_LIMBS ? n[k] : 0;
    const std::uint64_t high = k + 1 < PRODUCT_LIMBS ? n[k + 1] : 0;
    return static_cast<std::uint32_t>((low >> shift | high << (LIMB_BITS - shift)) & LIMB_MASK);
}

struct reduced_angle {
    fixed_point r;       // |r| <= pi/4 + 2^-250
    std::uint32_t quadrant;  // |x| = (4n + quadrant) pi/2 + r
    bool r_negative;     // the sign of r
};

// |x| = m 2^e, m the 53-bit integer mantissa (|x| >= 2^-27, finite). With
// 2/pi = sum of L_j 2^(-32 (j + 1)), the terms j < j0 add multiples of 4 to
// m 2^e 2/pi and are skipped; P = m * (L_j0 ... L_j0+10) then has F =
// 32 (j0 + 11) - e fraction bits, F in [319, 431]: bits F and F+1 are the
// quadrant, the 256 below them f.
reduced_angle reduce(double ax)
{
    std::uint64_t bits;
    std::memcpy(&bits, &ax, sizeof bits);
    const int e = static_cast<int>((bits >> MANTISSA_BITS) & EXPONENT_MASK) - EXPONENT_BIAS - MANTISSA_BITS;
    const std::uint64_t m = (bits & MANTISSA_MASK) | IMPLICIT_BIT;
    const int j0 = e > SKIPPED_BITS_OFFSET ? (e - SKIPPED_BITS_OFFSET) / LIMB_BITS : 0;

    std::uint32_t product[PRODUCT_LIMBS] = {};
    const std::uint64_t m_half[2] = {m & LIMB_MASK, m >> LIMB_BITS};
    for (int h = 0; h < 2; ++h) {
        std::uint64_t carry = 0;
        for (int w = 0; w < WINDOW_LIMBS; ++w) {
            const std::uint64_t limb = tables::TWO_OVER_PI_BITS[j0 + WINDOW_LIMBS - 1 - w];  // little-endian window
            const std::uint64_t t = limb * m_half[h] + product[w + h] + carry;
            product[w + h] = static_cast<std::uint32_t>(t & LIMB_MASK);
            carry = t >> LIMB_BITS;
        }
        product[WINDOW_LIMBS + h] = static_cast<std::uint32_t>(carry);
    }

    const int fraction_bits = LIMB_BITS * (j0 + WINDOW_LIMBS) - e;
    reduced_angle out;
    out.quadrant = bits_at(product, fraction_bits) & QUADRANT_MASK;
    fixed_point f = {};
    for (int j = 1; j < LIMBS; ++j) {
        f.limb[j] = bits_at(product, fraction_bits - LIMB_BITS * j);
    }
    out.r_negative = (f.limb[1] & LIMB_TOP_BIT) != 0;
    if (out.r_negative) {
        fixed_point one = {};
        one.limb[0] = 1;
        f = fixed_subtract(one, f);  // g = 1 - f, r = -g pi/2 from the next quadrant
        out.quadrant = (out.quadrant + 1) & QUADRANT_MASK;
    }
    out.r = fixed_multiply(f, fixed_from(tables::PI_OVER_TWO_FIXED));  // |r| = g pi/2
    return out;
}

// sum over n of (-1)^n c_n u^n by Horner's rule, c_n from the table.
template <std::size_t TERMS>
fixed_point alternating_series(const std::uint32_t (&c)[TERMS][LIMBS], const fixed_point& u)
{
    fixed_point t = fixed_from(c[TERMS - 1]);
    for (int n = static_cast<int>(TERMS) - 2; n >= 0; --n) {
        t = fixed_subtract(fixed_from(c[n]), fixed_multiply(u, t));  // c_n - u T
    }
    return t;
}

// sin|r| (sine_of_r) or cos r, correctly rounded when the function returns true.
bool rounded_component(const reduced_angle& a, bool sine_of_r, double& out)
{
    const fixed_point u = fixed_multiply(a.r, a.r);  // r^2
    const fixed_point v = sine_of_r ? fixed_multiply(a.r, alternating_series(tables::SIN_SERIES_FIXED, u))  // sin|r|
                                    : alternating_series(tables::COS_SERIES_FIXED, u);                     // cos r
    return fixed_round_decided(v, out);
}

}  // namespace

bool accurate_sine_cosine_parts(double x, bool want_sin, bool want_cos, sine_cosine& out)
{
    const double ax = x < ZERO ? -x : x;
    const double nan_if_not_finite = x - x;
    if (nan_if_not_finite != nan_if_not_finite) {
        out.sin = want_sin ? nan_if_not_finite : out.sin;  // NaN and +-inf give NaN
        out.cos = want_cos ? nan_if_not_finite : out.cos;
        return true;
    }
    if (ax < EXACT_SINE_COSINE_TINY) {
        out.sin = want_sin ? x : out.sin;    // sin x rounds to x, the sign of zero kept
        out.cos = want_cos ? ONE : out.cos;  // cos x rounds to 1
        return true;
    }

    // |x| = (4n + q) pi/2 + r:
    //   q = 0: sin|x| = sin r,  cos x = cos r      q = 1: sin|x| = cos r,  cos x = -sin r
    //   q = 2: sin|x| = -sin r, cos x = -cos r     q = 3: sin|x| = -cos r, cos x = sin r
    // with sin r = -sin|r| when r < 0, and sin x = -sin|x| when x < 0.
    const reduced_angle a = reduce(ax);
    const bool odd_quadrant = (a.quadrant & 1) != 0;
    const bool upper_half = (a.quadrant & 2) != 0;  // q = 2 or 3
    bool decided = true;
    if (want_sin) {
        double v = 0;
        decided = rounded_component(a, !odd_quadrant, v) && decided;  // |sin r| for q even, cos r for q odd
        const bool negative = (upper_half != (!odd_quadrant && a.r_negative)) != (x < ZERO);
        out.sin = negative ? -v : v;
    }
    if (want_cos) {
        double v = 0;
        decided = rounded_component(a, odd_quadrant, v) && decided;  // cos r for q even, |sin r| for q odd
        const bool negative = (a.quadrant == 1 || a.quadrant == 2) != (odd_quadrant && a.r_negative);
        out.cos = negative ? -v : v;
    }
    return decided;
}

bool exact_sine_cosine_accurate(double x, sine_cosine& out)
{
    return accurate_sine_cosine_parts(x, true, true, out);
}

}  // namespace control
