/*
 * Compares the sine and cosine under test with correctly rounded MPFR values, and searches for
 * arguments where the fast path cannot decide its rounding. Each check hands run_parallel a body
 * that walks a range of indices; an argument follows from the seed and its index, or from stepping
 * the block's angle up from zero, so the split into threads does not change which arguments are
 * tested. check_argument counts into the thread's own check_stats, which are merged after the
 * joins. The search keeps a bounded heap per function in each thread, then sorts and thins the
 * union. passed and print_report judge and show a merged result.
 */
#include "checks.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <thread>
#include <utility>

#include "control/exact_sine_cosine.h"
#include "control/synchronous_angle.h"

namespace sincos_check {

namespace {

constexpr std::uint64_t DEEP_EVERY = 64;     // every 64th argument also checks the accurate path alone and the bound
constexpr std::size_t MAX_EXAMPLES = 5;      // failures printed per run
constexpr std::uint64_t GOLDEN_GAMMA = 0x9e3779b97f4a7c15u;  // splitmix64 increment
constexpr double TWO_TO_MINUS_53 = 0x1p-53;
constexpr int MANTISSA_BITS = 52;
constexpr std::uint64_t MANTISSA_MASK = (std::uint64_t{1} << MANTISSA_BITS) - 1;
constexpr std::uint64_t FINITE_EXPONENTS = 2047;  // biased exponents 0 to 2046
constexpr int SIGN_SHIFT = 63;

// splitmix64: a counter-based generator, so argument i needs no other state.
std::uint64_t mix(std::uint64_t seed, std::uint64_t i)
{
    // The products are meant to wrap modulo 2^64; the generator relies on unsigned overflow.
    std::uint64_t z = seed * GOLDEN_GAMMA + (i + 1) * GOLDEN_GAMMA;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
}

double uniform_argument(std::uint64_t seed, std::uint64_t i, double half_width)
{
    // Dropping 11 bits leaves 53, which a double holds exactly, so the conversion does not round
    // and the result cannot reach 1.
    const double unit = static_cast<double>(mix(seed, i) >> 11) * TWO_TO_MINUS_53;  // [0, 1), 53 bits
    // Maps [0, 1) to [-half_width, half_width): a unit of 0 gives the lower end, and 0.75 gives
    // half of half_width.
    return (unit + unit - 1.0) * half_width;
}

double wide_argument(std::uint64_t seed, std::uint64_t i)
{
    const std::uint64_t r = mix(seed, i);
    // The exponent comes from a second stream, so it is independent of the sign and mantissa bits
    // taken from r. Drawing it evenly gives tiny and huge magnitudes the same weight; the modulus
    // leaves out 2047, which encodes infinities and NaNs, while 0 yields zeros and subnormals.
    const std::uint64_t exponent = (mix(seed ^ GOLDEN_GAMMA, i) % FINITE_EXPONENTS) << MANTISSA_BITS;
    const std::uint64_t bits = (r & (std::uint64_t{1} << SIGN_SHIFT)) | exponent | (r & MANTISSA_MASK);
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

std::uint64_t bits_of(double x)
{
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

std::string describe(double x)
{
    char buf[64];
    // Seventeen significant digits are enough to recover any double, and the bit pattern shows at
    // once by how many last places two results differ.
    std::snprintf(buf, sizeof buf, "%.17g (0x%016" PRIx64 ")", x, bits_of(x));
    return buf;
}

void note(check_stats& s, const std::string& what)
{
    if (s.examples.size() < MAX_EXAMPLES) {
        s.examples.push_back(what);
    }
}

// The fast path's rounding test on one of its expansions (the contract of
// exact_sine_cosine_fast_expansion): decided when both ends round alike.
bool expansion_decided(double hi, double lo, double err)
{
    // Take hi = 1 and err = 2^-60. With lo = 0 both sums round to 1, so the result is decided.
    // With lo = 2^-53 one sum falls just below the midpoint and gives 1, the other just above and
    // gives 1 + 2^-52, so it is not. The parentheses matter: regrouping the sums would break the
    // test.
    return hi + (lo - err) == hi + (lo + err);
}

bool same(double a, double b)
{
    // Comparing bits tells -0 from +0, which == would not. Any two NaNs count as equal, whatever
    // their payloads.
    return bits_of(a) == bits_of(b) || (a != a && b != b);
}

// Checks x for both functions; deep adds the accurate path alone and the
// fast path's error bound measured with MPFR.
void check_argument(double x, bool deep, mpfr_reference& ref, check_stats& s)
{
    const double want_sin = ref.rounded(function::sine, x);
    const double want_cos = ref.rounded(function::cosine, x);
    ++s.checked;
    const control::sine_cosine got = control::exact_sine_cosine(x);
    if (!same(got.sin, want_sin) || !same(got.cos, want_cos)) {
        ++s.mismatches;
        note(s, "x = " + describe(x) + ": sin " + describe(got.sin) + ", MPFR " + describe(want_sin) + "; cos " +
                    describe(got.cos) + ", MPFR " + describe(want_cos));
    }

    control::sine_cosine fast;
    const bool fast_decided = control::exact_sine_cosine_fast(x, fast);
    control::sine_cosine_expansion e;
    const bool in_range = control::exact_sine_cosine_fast_expansion(x, e);
    if (!fast_decided) {
        // Counts both reasons for a failure, an undecided rounding and an argument beyond the
        // range; fast_out_of_range is the part of it due to the second.
        ++s.fast_failed;
        if (!in_range) {
            ++s.fast_out_of_range;
        }
    }
    if (in_range) {
        // The expansion is used only if the call accepted the argument. One argument can count for
        // both functions, so the two counters may add up to more than the number of arguments.
        s.fast_failed_sin += !expansion_decided(e.sin_hi, e.sin_lo, e.sin_error);
        s.fast_failed_cos += !expansion_decided(e.cos_hi, e.cos_lo, e.cos_error);
    }
    if (!deep) {
        return;
    }

    ++s.accurate_checked;
    control::sine_cosine acc;
    // Calling the accurate path directly tests it on arguments regardless of whether the fast path
    // could settle them.
    if (!control::exact_sine_cosine_accurate(x, acc)) {
        ++s.accurate_undecided;
        note(s, "accurate path undecided at x = " + describe(x));
    }
    if (!same(acc.sin, want_sin) || !same(acc.cos, want_cos)) {
        ++s.accurate_mismatches;
        note(s, "accurate path alone, x = " + describe(x) + ": sin " + describe(acc.sin) + ", cos " + describe(acc.cos));
    }
    if (in_range) {
        ++s.bound_checked;
        // A ratio below 1 means that the true error stayed within the claimed bound: an error of
        // 3e-21 against a bound of 1e-20 gives 0.3. The larger of the two functions' ratios is
        // kept along with its argument, and passed requires the maximum to stay below 1.
        const double rs = ref.expansion_error(function::sine, x, e.sin_hi, e.sin_lo) / e.sin_error;
        const double rc = ref.expansion_error(function::cosine, x, e.cos_hi, e.cos_lo) / e.cos_error;
        const double r = std::max(rs, rc);
        if (r > s.max_bound_ratio) {
            s.max_bound_ratio = r;
            s.max_bound_ratio_x = x;
        }
    }
}

// Runs body(begin, end, ref, stats) on threads over [0, count) in contiguous parts.
check_stats run_parallel(std::uint64_t count, unsigned threads,
                         const std::function<void(std::uint64_t, std::uint64_t, mpfr_reference&, check_stats&)>& body)
{
    threads = std::max(1u, threads);
    // Sized once before any thread starts, because each thread writes to its own element by
    // reference and a reallocation would move it.
    std::vector<check_stats> parts(threads);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        // Neighbouring parts share their boundary, so no index is lost or repeated: 10 over 3
        // threads gives [0, 3), [3, 6) and [6, 10). With fewer indices than threads some parts are
        // empty. count times threads must fit in 64 bits.
        const std::uint64_t begin = count * t / threads;
        const std::uint64_t end = count * (t + 1) / threads;
        // The loop variables are captured by value since they change or end while the thread runs;
        // body and parts outlive the joins below.
        pool.emplace_back([&body, &parts, t, begin, end]() {
            mpfr_reference ref;
            body(begin, end, ref, parts[t]);
            // MPFR can keep its cached constants per thread, so they have to be released on the
            // thread that filled them.
            mpfr_free_cache();
        });
    }
    check_stats total;
    for (unsigned t = 0; t < threads; ++t) {
        // A part is read only after its thread has ended. Joining in index order also makes the
        // merged examples the earliest ones.
        pool[t].join();
        total.add(parts[t]);
    }
    return total;
}

// theta_(begin+1): the block's angle after begin + 1 updates.
double block_angle_after(std::uint64_t begin)
{
    double theta = 0.0;
    // The bound is inclusive, so begin = 0 already makes one update. Each angle is reached through
    // the one before it, so a part that starts late replays all earlier updates first, and its
    // start-up cost grows with begin.
    for (std::uint64_t k = 0; k <= begin; ++k) {
        theta = control::advance_angle(theta);
    }
    return theta;
}

}  // namespace

void check_stats::add(const check_stats& o)
{
    checked += o.checked;
    mismatches += o.mismatches;
    fast_failed += o.fast_failed;
    fast_failed_sin += o.fast_failed_sin;
    fast_failed_cos += o.fast_failed_cos;
    fast_out_of_range += o.fast_out_of_range;
    accurate_checked += o.accurate_checked;
    accurate_mismatches += o.accurate_mismatches;
    accurate_undecided += o.accurate_undecided;
    bound_checked += o.bound_checked;
    // A strict comparison keeps the earlier argument on a tie and never takes over the x of a part
    // that measured nothing.
    if (o.max_bound_ratio > max_bound_ratio) {
        max_bound_ratio = o.max_bound_ratio;
        max_bound_ratio_x = o.max_bound_ratio_x;
    }
    listed_fast_decided += o.listed_fast_decided;
    for (const std::string& e : o.examples) {
        if (examples.size() < MAX_EXAMPLES) {
            examples.push_back(e);
        }
    }
}

bool check_stats::passed() const
{
    // A run that checked nothing does not pass. Undecided fast-path results are not held against
    // it, because they only show that the accurate path is needed.
    return checked > 0 && mismatches == 0 && accurate_mismatches == 0 && accurate_undecided == 0 &&
           max_bound_ratio < 1.0 && listed_fast_decided == 0;
}

check_stats check_uniform(std::uint64_t count, std::uint64_t seed, double half_width, unsigned threads)
{
    return run_parallel(count, threads, [seed, half_width](std::uint64_t b, std::uint64_t e, mpfr_reference& ref,
                                                           check_stats& s) {
        for (std::uint64_t i = b; i < e; ++i) {
            // The index is global, so indices 0, 64, 128 and so on get the deep check however the
            // range is split.
            check_argument(uniform_argument(seed, i, half_width), i % DEEP_EVERY == 0, ref, s);
        }
    });
}

check_stats check_wide(std::uint64_t count, std::uint64_t seed, unsigned threads)
{
    return run_parallel(count, threads, [seed](std::uint64_t b, std::uint64_t e, mpfr_reference& ref, check_stats& s) {
        for (std::uint64_t i = b; i < e; ++i) {
            check_argument(wide_argument(seed, i), i % DEEP_EVERY == 0, ref, s);
        }
    });
}

check_stats check_block_angles(std::uint64_t count, unsigned threads)
{
    return run_parallel(count, threads, [](std::uint64_t b, std::uint64_t e, mpfr_reference& ref, check_stats& s) {
        // Index i stands for the angle after i + 1 updates, so the starting angle 0 itself is not
        // checked. A part that begins at 3 starts with the angle after 4 updates, right behind the
        // one its predecessor checked last.
        double theta = block_angle_after(b);
        for (std::uint64_t i = b; i < e; ++i) {
            check_argument(theta, i % DEEP_EVERY == 0, ref, s);
            theta = control::advance_angle(theta);
        }
    });
}

check_stats check_hard_cases(const std::vector<hard_case>& cases, unsigned threads)
{
    return run_parallel(cases.size(), threads, [&cases](std::uint64_t b, std::uint64_t e, mpfr_reference& ref,
                                                        check_stats& s) {
        for (std::uint64_t i = b; i < e; ++i) {
            const hard_case& c = cases[i];
            // Listed cases are few and chosen to be difficult, so each gets the deep check.
            check_argument(c.x, true, ref, s);
            control::sine_cosine_expansion ex;
            const bool in_range = control::exact_sine_cosine_fast_expansion(c.x, ex);
            // Only the function named in the case is tested, as the other may well be decidable at
            // the same x. An argument beyond the fast range counts as undecided. A decided case
            // makes passed fail, since the list then no longer matches the fast path.
            const bool decided = in_range && (c.f == function::sine
                                                  ? expansion_decided(ex.sin_hi, ex.sin_lo, ex.sin_error)
                                                  : expansion_decided(ex.cos_hi, ex.cos_lo, ex.cos_error));
            if (decided) {
                ++s.listed_fast_decided;
                note(s, std::string("the fast path decided the listed ") + function_name(c.f) + " at x = " +
                            describe(c.x));
            }
        }
    });
}

namespace {

// One thread's part of the search: [begin, end) of the arguments, the keep
// nearest per function in found (unordered), the undecided values in failures.
void search_part(std::uint64_t begin, std::uint64_t end, std::uint64_t seed, double half_width, std::size_t keep,
                 std::vector<hard_case>& found, std::uint64_t& failures)
{
    // Ordering by distance puts the farthest kept case at the front of the heap, where it can be
    // compared and dropped cheaply.
    const auto nearer = [](const hard_case& a, const hard_case& b) { return a.distance < b.distance; };
    mpfr_reference ref;
    std::vector<hard_case> heap[2];  // per function: a max-heap of the keep nearest
    // A half_width of 0 or less selects the block's angles in place of uniform arguments; the
    // costly replay is skipped when it is not needed.
    double theta = half_width > 0 ? 0.0 : block_angle_after(begin);
    for (std::uint64_t i = begin; i < end; ++i) {
        const double x = half_width > 0 ? uniform_argument(seed, i, half_width) : theta;
        // Advanced before the range test, so that a skipped argument does not leave the angle
        // sequence one step behind the index.
        theta = control::advance_angle(theta);
        control::sine_cosine_expansion e;
        if (!control::exact_sine_cosine_fast_expansion(x, e)) {
            continue;
        }
        const bool undecided[2] = {!expansion_decided(e.sin_hi, e.sin_lo, e.sin_error),
                                   !expansion_decided(e.cos_hi, e.cos_lo, e.cos_error)};
        for (int k = 0; k < 2; ++k) {
            if (!undecided[k]) {
                continue;
            }
            // Counts values rather than arguments: an x undecided for both sine and cosine adds 2.
            ++failures;
            const function f = k == 0 ? function::sine : function::cosine;
            const hard_case c{x, f, ref.midpoint_distance(f, x)};
            std::vector<hard_case>& h = heap[k];
            // keep must be at least 1, since front needs an element once the size test fails. With
            // keep = 2 and distances 1 and 5 held, a case at 3 is pushed and the pop then drops 5.
            if (h.size() < keep || c.distance < h.front().distance) {
                h.push_back(c);
                std::push_heap(h.begin(), h.end(), nearer);
                if (h.size() > keep) {
                    std::pop_heap(h.begin(), h.end(), nearer);
                    h.pop_back();
                }
            }
        }
    }
    found = heap[0];
    found.insert(found.end(), heap[1].begin(), heap[1].end());
    mpfr_free_cache();
}

}  // namespace

std::vector<hard_case> search_hard_cases(std::uint64_t count, std::uint64_t seed, double half_width,
                                         std::size_t keep, unsigned threads, std::uint64_t& scanned_failures)
{
    threads = std::max(1u, threads);
    std::vector<std::vector<hard_case>> found(threads);
    std::vector<std::uint64_t> failures(threads, 0);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        // std::thread copies its arguments, so std::ref is what lets search_part write into this
        // thread's own elements of the two vectors.
        pool.emplace_back(search_part, count * t / threads, count * (t + 1) / threads, seed, half_width, keep,
                          std::ref(found[t]), std::ref(failures[t]));
    }
    std::vector<hard_case> all;
    scanned_failures = 0;
    for (unsigned t = 0; t < threads; ++t) {
        pool[t].join();
        all.insert(all.end(), found[t].begin(), found[t].end());
        scanned_failures += failures[t];
    }
    // Duplicates aside, a case among the keep nearest overall is also among the keep nearest of
    // its part, so sorting the union is enough to find it.
    std::sort(all.begin(), all.end(), [](const hard_case& a, const hard_case& b) { return a.distance < b.distance; });
    std::vector<hard_case> out;
    std::set<std::pair<std::uint64_t, int>> seen;
    std::size_t per_function[2] = {0, 0};
    for (const hard_case& c : all) {
        const int k = c.f == function::sine ? 0 : 1;
        // The same x may be listed once for each function, but not twice for one. The quota is
        // tested before the insertion, and as duplicates are dropped, a function can end with
        // fewer than keep cases.
        if (per_function[k] < keep && seen.insert({bits_of(c.x), k}).second) {
            out.push_back(c);
            ++per_function[k];
        }
    }
    return out;
}

void print_report(const std::string& title, const check_stats& s)
{
    // Avoids dividing by zero when nothing was checked; the rates then print as 0.
    const double n = s.checked > 0 ? static_cast<double>(s.checked) : 1.0;
    std::printf("== %s\n", title.c_str());
    std::printf("arguments checked: %" PRIu64 " (sine and cosine each)\n", s.checked);
    std::printf("mismatches against MPFR: %" PRIu64 "\n", s.mismatches);
    std::printf("fast path undecided: %" PRIu64 " arguments (rate %.3e), sine %" PRIu64 " (%.3e), cosine %" PRIu64
                " (%.3e); beyond its range %" PRIu64 "\n",
                s.fast_failed, static_cast<double>(s.fast_failed) / n, s.fast_failed_sin,
                static_cast<double>(s.fast_failed_sin) / n, s.fast_failed_cos, static_cast<double>(s.fast_failed_cos) / n,
                s.fast_out_of_range);
    std::printf("accurate path alone: %" PRIu64 " arguments, %" PRIu64 " mismatches, %" PRIu64 " undecided\n",
                s.accurate_checked, s.accurate_mismatches, s.accurate_undecided);
    std::printf("fast-path error bound: %" PRIu64 " expansions measured, largest error / bound %.3e (x = %s)\n",
                s.bound_checked, s.max_bound_ratio, describe(s.max_bound_ratio_x).c_str());
    // Only check_hard_cases raises this counter, so reports of the other checks leave the line
    // out.
    if (s.listed_fast_decided > 0) {
        std::printf("listed hard cases that the fast path decided: %" PRIu64 "\n", s.listed_fast_decided);
    }
    for (const std::string& e : s.examples) {
        std::printf("  %s\n", e.c_str());
    }
    std::printf("%s\n", s.passed() ? "PASS" : "FAIL");
}

}  // namespace sincos_check
