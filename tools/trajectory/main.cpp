// dq_trajectory: drives a control block through a long deterministic call
// sequence and prints a digest of every output of every call, so that builds
// for different compilers, flags, processors and operating systems can be
// compared; and compares two recorded runs slot by slot.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "fp_check.h"
#include "loader/block_loader.h"
#include "trajectory.h"
#include "worked_sequence.h"

namespace {

const char* const USAGE =
    "usage:\n"
    "  dq_trajectory [--check] [--dump FILE] [--expect-digest HEX] BLOCK_LIBRARY\n"
    "      runs the call sequence on fresh loads of BLOCK_LIBRARY and prints its digest;\n"
    "      --check          first checks the export names and the worked sequence (bit for bit)\n"
    "      --dump           writes every output of every call to FILE (binary)\n"
    "      --expect-digest  fails unless the digest is HEX (16 hexadecimal digits)\n"
    "  dq_trajectory --fp-modes [--mode NAME] [--controller] BLOCK_LIBRARY\n"
    "      the worked sequence and the call sequence in every floating-point mode a host may set\n"
    "      (flush-to-zero, denormals-are-zero, rounding directions, unmasked exceptions, x87\n"
    "      precision): each must give the default mode's bits, and after every call the host's\n"
    "      mode and sticky flags must be as it set them; --mode: that mode only; --controller:\n"
    "      the call sequence also through the dq_controller library this program is linked with\n"
    "  dq_trajectory --fp-control [--mode NAME] BLOCK_LIBRARY\n"
    "      for a library built without the floating-point guard: the modes must change the\n"
    "      digest; a mode with unmasked exceptions runs only with --mode and must trap\n"
    "  dq_trajectory --compare REFERENCE OTHER [--segment NAME] [--max-relative X]\n"
    "      compares two files written by --dump, slot by slot (--segment: only the calls of\n"
    "      that segment of the sequence); with --max-relative, fails when a slot differs by\n"
    "      more than X (relative) or is non-finite in one file only\n";

// Returns 2, so a script can tell a wrong command line from a failed comparison or an exception,
// which give 1. Callers return its result directly.
int usage_error(const std::string& what)
{
    std::fprintf(stderr, "dq_trajectory: %s\n%s", what.c_str(), USAGE);
    return 2;
}

// Accepts the text only if strtod consumes all of it: "1e-9" passes, "1e-9x" and the empty string
// do not. The comparison with 0 also turns away NaN, which would make every later limit test
// false. out is overwritten even on failure, so callers must not use it then.
bool parse_number(const std::string& text, double& out)
{
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return !text.empty() && end && *end == '\0' && out >= 0.0;
}

// Compares the whole records or one named segment and prints a row for each slot. Without a limit
// the differences are only reported and the status is 0; with one, a slot beyond it gives 1. An
// unknown segment name gives 2, and unreadable or unequal records throw, which main turns into 1.
int run_compare(const std::string& reference_path, const std::string& other_path, const std::string& only_segment,
                bool limited, double limit)
{
    using namespace trajectory;
    const std::vector<double> reference = read_record(reference_path);
    const std::vector<double> other = read_record(other_path);
    const std::vector<segment>& segments = standard_sequence();
    // The offset of the chosen segment in calls. Without a segment name it stays 0 and serves the
    // per-segment table below as its running offset.
    unsigned long first = 0;
    unsigned long calls = static_cast<unsigned long>(reference.size() / OUTPUT_SLOTS);
    if (!only_segment.empty()) {
        bool found = false;
        for (const segment& s : segments) {
            if (only_segment == s.name) {
                found = true;
                calls = s.calls;
                break;
            }
            // Adds up the segments before the wanted one: "tiny currents" follows 100000 and 5000
            // calls, so first becomes 105000.
            first += s.calls;
        }
        if (!found) {
            std::fprintf(stderr, "dq_trajectory: no segment named '%s'\n", only_segment.c_str());
            return 2;
        }
        std::printf("segment '%s' only\n", only_segment.c_str());
    }
    const std::vector<slot_difference> diff = compare(reference, other, first, calls);

    std::printf("%lu calls; per output slot: values that differ, non-finite in one run only, largest relative "
                "difference and where\n",
                calls);
    std::printf("slot  differing  non-finite  largest absolute  largest relative  at call (segment): reference / other\n");
    bool ok = true;
    unsigned long total = 0;
    double largest = 0.0;
    for (int slot = 0; slot < OUTPUT_SLOTS; ++slot) {
        const slot_difference& d = diff[static_cast<std::size_t>(slot)];
        total += d.differing;
        if (d.largest_relative > largest) {
            largest = d.largest_relative;
        }
        std::printf("%4d  %9lu  %10lu  %16.3e  %16.3e", slot, d.differing, d.non_finite_mismatch, d.largest_absolute,
                    d.largest_relative);
        // Stays 0 when a slot differs only in the sign of a zero or in non-finite values. No call
        // was recorded then, so no place is printed.
        if (d.largest_relative > 0.0) {
            // largest_at counts from the start of the record even when only one segment is
            // compared, so segment_of can look it up without adding first.
            std::printf("  %lu (%s): %.17g / %.17g", d.largest_at, segment_of(segments, d.largest_at).name,
                        d.reference_value, d.other_value);
        }
        std::printf("\n");
        // The limit itself still passes: with 1e-9, a difference of exactly 1e-9 is accepted. A
        // non-finite mismatch fails whatever the limit, since it has no relative size to measure.
        if (limited && (d.largest_relative > limit || d.non_finite_mismatch > 0)) {
            ok = false;
        }
    }
    std::printf("total: %lu of %lu values differ; largest relative difference %.3e\n", total,
                calls * static_cast<unsigned long>(OUTPUT_SLOTS), largest);

    // The table cuts the record at the standard sequence's segment borders, which fit only if the
    // record has exactly that many calls (100000 + 7 * 5000 = 135000).
    if (only_segment.empty() && calls == total_calls(segments)) {
        std::printf("per segment: values that differ, largest relative difference (slot)\n");
        for (const segment& s : segments) {
            const std::vector<slot_difference> part = compare(reference, other, first, s.calls);
            unsigned long differing = 0;
            double worst = 0.0;
            // -1 marks a segment without a measurable relative difference, so that slot 0 is not
            // named by mistake.
            int worst_slot = -1;
            for (int slot = 0; slot < OUTPUT_SLOTS; ++slot) {
                const slot_difference& d = part[static_cast<std::size_t>(slot)];
                differing += d.differing;
                if (d.largest_relative > worst) {
                    worst = d.largest_relative;
                    worst_slot = slot;
                }
            }
            std::printf("  %-22s %7lu  %.3e", s.name, differing, worst);
            if (worst_slot >= 0) {
                std::printf(" (slot %d)", worst_slot);
            }
            std::printf("\n");
            first += s.calls;
        }
    }
    if (!ok) {
        std::fprintf(stderr, "dq_trajectory: the runs differ by more than %.3e relative, or in non-finite values\n",
                     limit);
        return 1;
    }
    return 0;
}

// Takes exactly the form in which the digest is printed: 16 lower-case digits with leading zeros,
// so 0xab must be given as 00000000000000ab. Sixteen digits always fit in 64 bits, hence strtoull
// cannot overflow. out is left alone when the text is refused.
bool parse_digest(const std::string& text, std::uint64_t& out)
{
    if (text.size() != 16 || text.find_first_not_of("0123456789abcdef") != std::string::npos) {
        return false;
    }
    out = std::strtoull(text.c_str(), nullptr, 16);
    return true;
}

// Returns 0 on success and 1 when a check fails or the digest is not the expected one. The
// optional checks come first, and a failure there ends the run before the long sequence starts.
int run_sequence(const std::string& block_path, bool check, const std::string& dump_path, bool expect,
                 std::uint64_t expected)
{
    using namespace trajectory;
    if (check) {
        // Both checks run before either result is tested, so one failing does not hide the report
        // of the other.
        const bool exports_ok = check_exports(block_path);
        const bool worked_ok = check_worked_sequence(block_path);
        if (!exports_ok || !worked_ok) {
            return 1;
        }
    }
    const std::vector<segment>& segments = standard_sequence();
    std::vector<double> record;
    // The record is requested only for a dump; otherwise the outputs are hashed and dropped, which
    // saves holding every value in memory.
    const std::uint64_t digest = run(block_path, segments, dump_path.empty() ? nullptr : &record);
    std::printf("sequence: %lu calls in %zu segments, each on a fresh load\n", total_calls(segments),
                segments.size());
    std::printf("digest: %016llx\n", static_cast<unsigned long long>(digest));
    if (!dump_path.empty()) {
        // Written before the digest is tested, so a run with an unexpected digest still leaves its
        // outputs on disk for --compare.
        write_record(dump_path, record);
        std::printf("outputs written to %s\n", dump_path.c_str());
    }
    if (expect) {
        if (digest != expected) {
            std::fprintf(stderr, "dq_trajectory: the digest is %016llx, the pinned digest %016llx\n",
                         static_cast<unsigned long long>(digest), static_cast<unsigned long long>(expected));
            return 1;
        }
        std::printf("digest equals the pinned digest\n");
    }
    return 0;
}

}  // namespace

// Parses all options first and only then checks which of them go together, so their order on the
// command line does not matter. The exit status is 0 for success, 1 for a failed run or an
// exception and 2 for a usage error; the floating-point checks can also return SKIPPED.
int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    bool check = false;
    bool compare_mode = false;
    bool limited = false;
    double limit = 0.0;
    bool expect = false;
    std::uint64_t expected = 0;
    bool fp_modes = false;
    bool fp_control = false;
    bool with_controller = false;
    std::string only_mode;
    std::string dump_path;
    std::string only_segment;
    std::vector<std::string> positional;

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::printf("%s", USAGE);
            return 0;
        } else if (a == "--check") {
            check = true;
        } else if (a == "--compare") {
            compare_mode = true;
        } else if (a == "--dump") {
            // An empty name is refused because an empty dump_path means "no dump" further down.
            // The same holds for --mode and --segment, whose empty strings mean "not given".
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                return usage_error("--dump needs a file name");
            }
            dump_path = args[++i];
        } else if (a == "--expect-digest") {
            // parse_digest stores the value straight into expected; the separate flag is needed
            // because any 64-bit value, 0 included, can be a digest.
            if (i + 1 >= args.size() || !parse_digest(args[i + 1], expected)) {
                return usage_error("--expect-digest needs 16 lower-case hexadecimal digits");
            }
            expect = true;
            ++i;
        } else if (a == "--fp-modes") {
            fp_modes = true;
        } else if (a == "--fp-control") {
            fp_control = true;
        } else if (a == "--controller") {
            with_controller = true;
        } else if (a == "--mode") {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                return usage_error("--mode needs a mode name");
            }
            only_mode = args[++i];
        } else if (a == "--segment") {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                return usage_error("--segment needs a segment name");
            }
            only_segment = args[++i];
        } else if (a == "--max-relative") {
            if (i + 1 >= args.size() || !parse_number(args[i + 1], limit)) {
                return usage_error("--max-relative needs a non-negative number");
            }
            limited = true;
            // Steps over the value just parsed, which would otherwise be taken as a positional
            // argument in the next round.
            ++i;
        } else if (!a.empty() && a[0] == '-') {
            // A path that begins with a dash ends up here too; it can be given as ./-name instead.
            return usage_error("unknown option '" + a + "'");
        } else {
            positional.push_back(a);
        }
    }

    // The library loading, the record files and the controller report failures by throwing; they
    // are turned into a message and status 1 here.
    try {
        if (compare_mode) {
            if (check || !dump_path.empty() || expect || fp_modes || fp_control || !only_mode.empty()) {
                return usage_error("--compare takes no --check, --dump, --expect-digest or floating-point modes");
            }
            if (positional.size() != 2) {
                return usage_error("--compare needs two record files");
            }
            return run_compare(positional[0], positional[1], only_segment, limited, limit);
        }
        // From here on the run is not a comparison, so options that only run_compare reads are
        // refused rather than silently ignored.
        if (limited || !only_segment.empty()) {
            return usage_error("--max-relative and --segment belong to --compare");
        }
        if (positional.size() != 1) {
            return usage_error("give exactly one block library");
        }
        if (fp_modes || fp_control) {
            if (fp_modes && fp_control) {
                return usage_error("--fp-modes and --fp-control are separate runs");
            }
            if (check || expect || !dump_path.empty()) {
                return usage_error("--fp-modes and --fp-control take no --check, --dump or --expect-digest");
            }
            if (with_controller && !fp_modes) {
                return usage_error("--controller belongs to --fp-modes");
            }
            // The status is passed through unchanged, so SKIPPED reaches the calling script.
            return fp_modes ? trajectory::check_fp_modes(positional[0], only_mode, with_controller)
                            : trajectory::check_fp_control(positional[0], only_mode);
        }
        // Reached only without --fp-modes and --fp-control, so a leftover mode name or
        // --controller would have no effect on the plain run.
        if (!only_mode.empty() || with_controller) {
            return usage_error("--mode and --controller belong to --fp-modes");
        }
        return run_sequence(positional[0], check, dump_path, expect, expected);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dq_trajectory: %s\n", e.what());
        return 1;
    }
}
