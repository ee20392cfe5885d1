// MPFR's correctly rounded sine and cosine, and the distances that the
// checks measure with it: of a value to the nearest rounding boundary, and of
// a double-double to the true value.
#pragma once

#include <mpfr.h>

namespace sincos_check {

enum class function { sine, cosine };

const char* function_name(function f);

// One thread's MPFR variables (MPFR keeps its state per thread).
class mpfr_reference {
public:
    mpfr_reference();
    ~mpfr_reference();
    mpfr_reference(const mpfr_reference&) = delete;
    mpfr_reference& operator=(const mpfr_reference&) = delete;

    // f(x) correctly rounded to double, to nearest with ties to even,
    // subnormal results included (53 bits, the exponent range of double).
    double rounded(function f, double x);

    // |f(x) - m| / |d' - d| for d = rounded(f, x), d' its neighbour on the
    // side of f(x) and m = (d + d')/2: the distance in units in the last
    // place from f(x) to the nearest boundary between two roundings (0.5 when
    // f(x) is a double).
    double midpoint_distance(function f, double x);

    // |f(x) - (hi + lo)|, to 53 significant bits.
    double expansion_error(function f, double x, double hi, double lo);

private:
    void evaluate_precise(function f, double x);  // into precise_

    mpfr_t arg_;
    mpfr_t value53_;
    mpfr_t precise_;
    mpfr_t scratch_;
};

// Sets MPFR's exponent range to that of double (call once, before any thread starts).
void use_double_exponent_range();

}  // namespace sincos_check
