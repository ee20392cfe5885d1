/*
 * Evaluates sine and cosine in MPFR at two precisions: 53 bits for the value that a double result
 * must equal, and 320 bits for measuring how far something lies from the true value. The members
 * are work variables overwritten by each call, so one object must not serve two threads at once.
 */
#include "mpfr_reference.h"

#include <cmath>

namespace sincos_check {

namespace {

constexpr mpfr_prec_t DOUBLE_PRECISION = 53;
constexpr mpfr_prec_t PRECISE_BITS = 320;   // far beyond any distance the checks report
constexpr mpfr_exp_t DOUBLE_EMIN = -1073;   // exponent of the smallest subnormal, MPFR's convention
constexpr mpfr_exp_t DOUBLE_EMAX = 1024;

}  // namespace

const char* function_name(function f)
{
    return f == function::sine ? "sin" : "cos";
}

// With these limits MPFR overflows and underflows where double does; mpfr_subnormalize in
// rounded() relies on the lower one.
void use_double_exponent_range()
{
    mpfr_set_emin(DOUBLE_EMIN);
    mpfr_set_emax(DOUBLE_EMAX);
}

mpfr_reference::mpfr_reference()
{
    mpfr_init2(arg_, DOUBLE_PRECISION);
    mpfr_init2(value53_, DOUBLE_PRECISION);
    mpfr_init2(precise_, PRECISE_BITS);
    mpfr_init2(scratch_, PRECISE_BITS);
}

mpfr_reference::~mpfr_reference()
{
    mpfr_clears(arg_, value53_, precise_, scratch_, static_cast<mpfr_ptr>(nullptr));
}

double mpfr_reference::rounded(function f, double x)
{
    mpfr_set_d(arg_, x, MPFR_RNDN);  // exact: 53 bits
    const int ternary = f == function::sine ? mpfr_sin(value53_, arg_, MPFR_RNDN) : mpfr_cos(value53_, arg_, MPFR_RNDN);
    // A subnormal double has fewer than 53 bits, so the value must be rounded again. The ternary
    // value says which way the first rounding went, which keeps the two steps from giving a
    // different result than one.
    mpfr_subnormalize(value53_, ternary, MPFR_RNDN);
    return mpfr_get_d(value53_, MPFR_RNDN);  // exact
}

void mpfr_reference::evaluate_precise(function f, double x)
{
    mpfr_set_d(arg_, x, MPFR_RNDN);
    if (f == function::sine) {
        mpfr_sin(precise_, arg_, MPFR_RNDN);
    } else {
        mpfr_cos(precise_, arg_, MPFR_RNDN);
    }
}

double mpfr_reference::midpoint_distance(function f, double x)
{
    const double d = rounded(f, x);
    evaluate_precise(f, x);
    mpfr_sub_d(scratch_, precise_, d, MPFR_RNDN);  // f(x) - d
    const int side = mpfr_sgn(scratch_);
    // cos(0) = 1 is such a case: there is no side on which to pick a neighbour.
    if (side == 0) {
        return 0.5;
    }
    // The side matters at a power of two, where the spacing below is half the spacing above.
    const double neighbour = std::nextafter(d, side > 0 ? HUGE_VAL : -HUGE_VAL);
    const double spacing = std::fabs(neighbour - d);  // exact: neighbouring doubles
    // |f(x) - d| is below spacing/2: the boundary is at spacing/2 from d
    mpfr_abs(scratch_, scratch_, MPFR_RNDN);
    mpfr_div_d(scratch_, scratch_, spacing, MPFR_RNDN);  // |f(x) - d| / spacing, in [0, 1/2]
    mpfr_d_sub(scratch_, 0.5, scratch_, MPFR_RNDN);      // 1/2 - that
    return mpfr_get_d(scratch_, MPFR_RNDN);
}

double mpfr_reference::expansion_error(function f, double x, double hi, double lo)
{
    evaluate_precise(f, x);
    mpfr_sub_d(precise_, precise_, hi, MPFR_RNDN);
    mpfr_sub_d(precise_, precise_, lo, MPFR_RNDN);
    return std::fabs(mpfr_get_d(precise_, MPFR_RNDN));
}

}  // namespace sincos_check
