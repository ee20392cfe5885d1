// The checks of the correctly rounded sine and cosine against MPFR: which
// arguments, what is compared, and the figures each run reports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mpfr_reference.h"

namespace sincos_check {

struct check_stats {
    std::uint64_t checked = 0;             // arguments, each for sine and cosine
    std::uint64_t mismatches = 0;          // results of exact_sine_cosine that differ from MPFR's
    std::uint64_t fast_failed = 0;         // arguments whose fast path could not decide (sine or cosine)
    std::uint64_t fast_failed_sin = 0;
    std::uint64_t fast_failed_cos = 0;
    std::uint64_t fast_out_of_range = 0;   // |x| beyond the fast path's limit (counted in fast_failed)
    std::uint64_t accurate_checked = 0;    // arguments also run through the accurate path alone
    std::uint64_t accurate_mismatches = 0;
    std::uint64_t accurate_undecided = 0;  // the accurate path could not decide
    std::uint64_t bound_checked = 0;       // fast-path expansions measured against their error bound
    double max_bound_ratio = 0;            // largest |true - expansion| / bound seen
    double max_bound_ratio_x = 0;
    std::uint64_t listed_fast_decided = 0;  // listed hard cases that the fast path decided anyway
    std::vector<std::string> examples;     // the first few failures, all digits and hex

    void add(const check_stats& other);
    bool passed() const;
};

struct hard_case {
    double x;
    function f;
    double distance;  // to the nearest rounding boundary, in units in the last place
};

// Uniform over [-half_width, half_width]: argument i of the run is a
// function of (seed, i) only, so a run is reproducible whatever the threads.
check_stats check_uniform(std::uint64_t count, std::uint64_t seed, double half_width, unsigned threads);

// Random bit patterns over every finite double (all exponents, subnormals, both signs).
check_stats check_wide(std::uint64_t count, std::uint64_t seed, unsigned threads);

// The block's angles theta_1 .. theta_count, theta_(k+1) = advance_angle(theta_k), theta_0 = 0.
check_stats check_block_angles(std::uint64_t count, unsigned threads);

// The listed hard cases: each must be correct, decided by the accurate path
// alone, and undecided by the fast path for its function.
check_stats check_hard_cases(const std::vector<hard_case>& cases, unsigned threads);

// Scans count arguments (uniform over [-half_width, half_width], or the
// block's angles when half_width is 0) and keeps, per function, the keep
// arguments whose value lies nearest a rounding boundary: the fast path's
// undecided ones, measured with MPFR.
std::vector<hard_case> search_hard_cases(std::uint64_t count, std::uint64_t seed, double half_width,
                                         std::size_t keep, unsigned threads, std::uint64_t& scanned_failures);

void print_report(const std::string& title, const check_stats& s);

}  // namespace sincos_check
