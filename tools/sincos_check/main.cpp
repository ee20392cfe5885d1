// sincos_check: the block's correctly rounded sine and cosine
// (control/exact_sine_cosine.h) against MPFR's, bit for bit.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "checks.h"
#include "hard_case_file.h"

namespace {

using namespace sincos_check;

const char* const USAGE =
    "usage:\n"
    "  sincos_check random [--range 4|pi|wide] [--count N] [--seed S] [--threads T]\n"
    "      N arguments uniform over [-4, 4] or [-pi, pi], or random bit patterns over every\n"
    "      finite double (wide); default 4, 1000000, seed 1\n"
    "  sincos_check block [--count N] [--threads T]\n"
    "      the block's angles theta_1 .. theta_N (theta_k+1 = advance_angle(theta_k)); default 1000000\n"
    "  sincos_check hard FILE [--threads T]\n"
    "      the hard cases listed in FILE: each correct, and undecided by the fast path\n"
    "  sincos_check search --out FILE [--range 4|pi|block]... [--count N] [--seed S] [--keep K] [--threads T]\n"
    "      scans N arguments of each range (default 4) and writes the K per function nearest a\n"
    "      rounding boundary (default 256) to FILE\n"
    "Every mode but search prints its figures and exits 1 on any mismatch, 2 on bad usage.\n";

// Ranges are recognised later by == against these constants, so the value must travel from
// parse_range unchanged, without arithmetic on it.
constexpr double PI = 3.141592653589793;
constexpr double DEFAULT_HALF_WIDTH = 4.0;
constexpr std::uint64_t DEFAULT_COUNT = 1000000;
constexpr std::uint64_t DEFAULT_SEED = 1;
constexpr std::size_t DEFAULT_KEEP = 256;
constexpr double BLOCK_RANGE = 0.0;  // search: the block's angles instead of uniform arguments
// Neither 0 nor -1 can be a real half width, which lets one double carry both the width and the
// two special choices.
constexpr double WIDE_RANGE = -1.0;  // random: every finite double

// Returns the exit status for bad usage, so callers can write return usage_error(...) directly.
int usage_error(const std::string& what)
{
    std::fprintf(stderr, "sincos_check: %s\n%s", what.c_str(), USAGE);
    return 2;
}

// The digit test keeps out signs, spaces, points and exponents that strtod would accept. The upper
// limit excludes 2^53 itself because 2^53 + 1 would also parse to that value. For "0" the result
// is false although out is set to 0, so the caller decides whether zero is allowed.
bool parse_count(const std::string& text, std::uint64_t& out)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);  // digits only: exact up to 2^53
    out = static_cast<std::uint64_t>(v);
    return v >= 1 && v < 0x1p53;
}

// Accepts the words of every mode; whether a range fits the chosen mode is checked later, in main
// and run_search. An unknown word leaves out untouched.
bool parse_range(const std::string& text, double& out)
{
    if (text == "4") {
        out = DEFAULT_HALF_WIDTH;
    } else if (text == "pi") {
        out = PI;
    } else if (text == "wide") {
        out = WIDE_RANGE;
    } else if (text == "block") {
        out = BLOCK_RANGE;
    } else {
        return false;
    }
    return true;
}

struct options {
    std::string mode;
    std::string file;  // hard: the list; search: --out
    // Empty means that no --range was given: random and search then use DEFAULT_HALF_WIDTH, while
    // block and hard require it to be empty.
    std::vector<double> ranges;
    std::uint64_t count = DEFAULT_COUNT;
    std::uint64_t seed = DEFAULT_SEED;
    // Held as 64 bits, like count, seed and threads, so that parse can choose one of the four with
    // a conditional expression and assign to it; that needs all four to have the same type.
    std::uint64_t keep = DEFAULT_KEEP;
    std::uint64_t threads = 1;
    std::string command;  // as typed, for the search file's header
};

// Fills o from argv; an empty string on success, else what is wrong.
std::string parse(int argc, char** argv, options& o)
{
    if (argc < 2) {
        return "no mode given";
    }
    // The mode is stored without a check; main rejects an unknown one after the options have been
    // read.
    o.mode = argv[1];
    o.command = "sincos_check";
    for (int i = 1; i < argc; ++i) {
        o.command += std::string(" ") + argv[i];
    }
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        // Only a look ahead: i moves past the value in the branches that use it.
        const std::string v = has_value ? argv[i + 1] : "";
        if (a == "--count" || a == "--seed" || a == "--keep" || a == "--threads") {
            std::uint64_t n = 0;
            // Zero is refused for the counts but is a valid seed, hence the exception; n is 0 in
            // that case too.
            if (!has_value || !(parse_count(v, n) || (a == "--seed" && v == "0"))) {
                return a + " needs a positive whole number";
            }
            (a == "--count" ? o.count : a == "--seed" ? o.seed : a == "--keep" ? o.keep : o.threads) = n;
            ++i;
        } else if (a == "--range") {
            double r = 0;
            if (!has_value || !parse_range(v, r)) {
                return "--range needs 4, pi, wide (random) or block (search)";
            }
            o.ranges.push_back(r);
            ++i;
        } else if (a == "--out" && has_value) {
            o.file = v;
            ++i;
        } else if (o.mode == "hard" && o.file.empty() && a.rfind("--", 0) != 0) {
            // Only hard mode takes a bare argument, and only one: a second finds file already set
            // and is reported as unexpected, as is an --out without a value.
            o.file = a;
        } else {
            return "unexpected argument '" + a + "'";
        }
    }
    // The limit makes the later casts of threads to unsigned lossless; parse_count has already
    // refused 0.
    if (o.threads > 64) {
        return "--threads is at most 64";
    }
    return "";
}

// Turns the figures into the exit status of the checking modes: 0 when passed, 1 otherwise.
int report(const std::string& title, const check_stats& s)
{
    print_report(title, s);
    std::fflush(stdout);
    return s.passed() ? 0 : 1;
}

// Scans the ranges one after another and writes the file only after the last, so a refused range
// leaves an existing list as it was.
int run_search(const options& o)
{
    if (o.file.empty()) {
        return usage_error("search needs --out FILE");
    }
    std::vector<hard_case> all;
    const std::vector<double> ranges = o.ranges.empty() ? std::vector<double>{DEFAULT_HALF_WIDTH} : o.ranges;
    for (double r : ranges) {
        if (r == WIDE_RANGE) {
            return usage_error("search takes --range 4, pi or block");
        }
        std::uint64_t failures = 0;
        const std::vector<hard_case> found =
            search_hard_cases(o.count, o.seed, r, o.keep, static_cast<unsigned>(o.threads), failures);
        std::printf("range %s: %llu arguments scanned, %llu undecided values measured",
                    r == BLOCK_RANGE ? "block" : r == PI ? "pi" : "4", static_cast<unsigned long long>(o.count),
                    static_cast<unsigned long long>(failures));
        // A scan may find nothing, and front() needs a non-empty list. Taking the first entry as
        // the nearest relies on search_hard_cases returning them in order of distance.
        if (!found.empty()) {
            std::printf(", the nearest %.3e ulp from a rounding boundary", found.front().distance);
        }
        std::printf("\n");
        // The lists are joined without merging or sorting, so the file follows the order of the
        // --range options. With keep at 256, one range adds at most 2 * 256 = 512 entries, sine
        // and cosine together.
        all.insert(all.end(), found.begin(), found.end());
    }
    std::string error;
    if (!write_hard_cases(o.file, o.command, all, error)) {
        std::fprintf(stderr, "sincos_check: %s\n", error.c_str());
        return 1;
    }
    std::printf("wrote %zu hard cases to %s\n", all.size(), o.file.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    options o;
    const std::string problem = parse(argc, argv, o);
    if (!problem.empty()) {
        return usage_error(problem);
    }
    // Has to come before any check or search, since those use MPFR.
    use_double_exponent_range();
    const unsigned threads = static_cast<unsigned>(o.threads);
    if (o.mode == "random") {
        // The block's angles are a sequence, not a range to draw from, and 0 would be a uniform
        // range of zero width.
        if (o.ranges.size() > 1 || (o.ranges.size() == 1 && o.ranges[0] == BLOCK_RANGE)) {
            return usage_error("random takes one --range: 4, pi or wide");
        }
        const double r = o.ranges.empty() ? DEFAULT_HALF_WIDTH : o.ranges[0];
        const std::string what = r == WIDE_RANGE ? "every finite double (random bit patterns)"
                                 : r == PI      ? "uniform over [-pi, pi]"
                                                : "uniform over [-4, 4]";
        const check_stats s = r == WIDE_RANGE ? check_wide(o.count, o.seed, threads)
                                              : check_uniform(o.count, o.seed, r, threads);
        return report("random arguments, " + what + ", seed " + std::to_string(o.seed), s);
    }
    // A mode that meets its conditions returns from its own branch; block with a --range, or hard
    // without a file, falls through to the usage error at the end.
    if (o.mode == "block" && o.ranges.empty()) {
        return report("the block's angles, " + std::to_string(o.count) + " updates", check_block_angles(o.count, threads));
    }
    if (o.mode == "hard" && !o.file.empty() && o.ranges.empty()) {
        std::vector<hard_case> cases;
        std::string error;
        if (!read_hard_cases(o.file, cases, error)) {
            // An unreadable list exits with 2, which keeps 1 in this mode for failed checks.
            std::fprintf(stderr, "sincos_check: %s\n", error.c_str());
            return 2;
        }
        return report("hard cases of " + o.file, check_hard_cases(cases, threads));
    }
    if (o.mode == "search") {
        return run_search(o);
    }
    return usage_error("unknown mode or arguments for '" + o.mode + "'");
}
