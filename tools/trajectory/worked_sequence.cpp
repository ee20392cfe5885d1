/*
 * Checks a block file in two independent ways: which entry name it exports, and whether a fresh
 * load gives known outputs bit for bit. The sequence check turns the reference tables into a list
 * of calls, each with the slots it must match, then plays them in order on one load. Every
 * mismatch is reported and the run goes on, so one pass shows all differing slots.
 */
#include "worked_sequence.h"

#include <cstdio>
#include <cstdint>
#include <vector>

#include "loader/block_loader.h"
#include "reference/worked_sequence.h"
#include "trajectory.h"

namespace trajectory {

namespace {

// The bare name and the 32-bit Windows type-encoded name of
// void simuser(double, double, double*, double*).
constexpr const char* BARE_NAME = DQ_SIMUSER_NAME;
constexpr const char* ENCODED_NAME = DQ_SIMUSER_NAME_WIN32_X86;

struct expected_slot {
    int slot;
    double value;
};

// One call of the worked sequence and the outputs it must give.
struct worked_call {
    // Arguments for the entry, followed by the slots to compare; a slot not listed in expected is
    // not compared.
    double sim_time;
    double time_step;
    double inputs[INPUT_SLOTS];
    std::vector<expected_slot> expected;
};

// The worked sequence of reference/worked_sequence.h: calls 1 and 2 give
// their outputs, call 3 holds (call 2's outputs again), call 4 gives its
// angle and zero spares.
std::vector<worked_call> worked_calls()
{
    namespace ws = worked_sequence;
    std::vector<worked_call> calls;
    for (int k = 0; k < ws::CALL_COUNT; ++k) {
        const ws::call& c = ws::CALLS[k];
        worked_call w{c.sim_time, c.time_step, {}, {}};
        for (int i = 0; i < INPUT_SLOTS; ++i) {
            w.inputs[i] = c.inputs[i];
        }
        // k counts from 0, so k = 0 and 1 use their own rows, and the holding call reuses row 1,
        // the outputs of call 2. A null pointer marks a call without a full row, for which only
        // the angle and the spares are listed.
        const double* outputs = k < 2 ? ws::OUTPUTS[k] : k == ws::HOLDING_CALL ? ws::OUTPUTS[1] : nullptr;
        if (outputs != nullptr) {
            for (int slot = 0; slot < OUTPUT_SLOTS; ++slot) {
                w.expected.push_back({slot, outputs[slot]});
            }
        } else {
            w.expected.push_back({DQ_OUT_THETA, ws::THETA_4});
            for (int slot = DQ_OUT_FIRST_SPARE; slot < OUTPUT_SLOTS; ++slot) {
                w.expected.push_back({slot, 0.0});
            }
        }
        calls.push_back(w);
    }
    return calls;
}

// Compares bit patterns rather than using ==, so two NaNs match, while 0.0 and -0.0 differ.
bool same_bits(double a, double b)
{
    return canonical_bits(a) == canonical_bits(b);
}

void report_mismatch(std::size_t call, int slot, double expected, double got)
{
    // The index is printed from 1, matching the numbering of the worked calls. %.17g is enough to
    // tell any two doubles apart, and %a shows the exact value.
    std::fprintf(stderr, "  call %zu slot %d: expected %.17g (%a), got %.17g (%a)\n", call + 1, slot, expected,
                 expected, got, got);
}

}  // namespace

bool check_exports(const std::string& block_path)
{
    const loader::block_library lib = loader::block_library::open(block_path);
    const char* platform_name = loader::simuser_export_name();
    // Converting to std::string compares the text of the names, not their addresses.
    const bool encoded_platform = std::string(platform_name) == ENCODED_NAME;
    const bool has_bare = lib.symbol(BARE_NAME) != nullptr;
    const bool has_encoded = lib.symbol(ENCODED_NAME) != nullptr;
    std::printf("exports: '%s' %s, '%s' %s\n", ENCODED_NAME, has_encoded ? "present" : "absent", BARE_NAME,
                has_bare ? "present" : "absent");
    // Exactly one name must be present, so a block exporting both fails on every platform.
    const bool ok = encoded_platform ? (has_encoded && !has_bare) : (has_bare && !has_encoded);
    if (!ok) {
        std::fprintf(stderr, "export check failed: this platform's entry is '%s' and only that name may be exported\n",
                     platform_name);
    }
    return ok;
}

bool check_worked_sequence(const std::string& block_path, const call_hook& hook, bool quiet)
{
    // One load serves all calls, since the holding call depends on what the call before it left in
    // the block.
    const loader::block_library lib = loader::block_library::open_fresh(block_path);
    const loader::simuser_fn simuser = lib.simuser();
    const std::vector<worked_call> calls = worked_calls();

    bool ok = true;
    unsigned compared = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        // A copy, because the entry takes a non-const inputs pointer and the list is const.
        worked_call c = calls[i];
        double outputs[OUTPUT_SLOTS];
        for (double& o : outputs) {
            o = -1.0;  // the block must overwrite every slot
        }
        call_block(hook, simuser, c.sim_time, c.time_step, c.inputs, outputs);
        for (const expected_slot& e : c.expected) {
            ++compared;
            if (!same_bits(outputs[e.slot], e.value)) {
                report_mismatch(i, e.slot, e.value, outputs[e.slot]);
                ok = false;
            }
        }
    }
    // A failure prints the summary even when quiet is set.
    if (!quiet || !ok) {
        std::printf("worked sequence: %zu calls, %u values compared bit for bit: %s\n", calls.size(), compared,
                    ok ? "all equal" : "MISMATCH");
    }
    return ok;
}

}  // namespace trajectory
