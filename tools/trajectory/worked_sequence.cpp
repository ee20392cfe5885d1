#include "worked_sequence.h"

#include <cstdio>
#include <cstdint>
#include <vector>

#include "loader/block_loader.h"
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
    double sim_time;
    double time_step;
    double inputs[INPUT_SLOTS];
    std::vector<expected_slot> expected;
    // Slots that must repeat the previous call's outputs exactly (a holding call).
    std::vector<int> held;
};

const std::vector<int> HELD_SLOTS = {DQ_OUT_UPPER_COUNT_A, DQ_OUT_UPPER_COUNT_B, DQ_OUT_UPPER_COUNT_C,
                                     DQ_OUT_LOWER_COUNT_A, DQ_OUT_LOWER_COUNT_B, DQ_OUT_LOWER_COUNT_C,
                                     DQ_OUT_THETA,         DQ_OUT_ID_MEAS,       DQ_OUT_IQ_MEAS,
                                     DQ_OUT_V_REF_A,       DQ_OUT_V_REF_B,       DQ_OUT_V_REF_C};

std::vector<worked_call> worked_calls()
{
    std::vector<worked_call> calls = {
        // Call 1: the first update, from the all-zero state.
        {0.0, 0.0001, {600.0, 10.0, -5.0, -5.0},
         {{DQ_OUT_UPPER_COUNT_A, 0.0}, {DQ_OUT_UPPER_COUNT_B, 4074.8856189671915},
          {DQ_OUT_UPPER_COUNT_C, 1446.0147561746599},
          {DQ_OUT_LOWER_COUNT_A, 3425.1143810328085}, {DQ_OUT_LOWER_COUNT_B, 7500.0}, {DQ_OUT_LOWER_COUNT_C, 7500.0},
          {DQ_OUT_THETA, 0.037699111848000004}, {DQ_OUT_ID_REF, 1.0}, {DQ_OUT_ID_MEAS, 9.992894726404037},
          {DQ_OUT_IQ_REF, 3.0}, {DQ_OUT_IQ_MEAS, -0.37690182674853523},
          {DQ_OUT_V_REF_A, -162.99542475868765}, {DQ_OUT_V_REF_B, 162.99542475868765}, {DQ_OUT_V_REF_C, 57.84059024698639}},
         {}},
        // Call 2: the second update.
        {0.0001, 0.0001, {600.0, 10.0, -5.0, -5.0},
         {{DQ_OUT_UPPER_COUNT_A, 0.0}, {DQ_OUT_UPPER_COUNT_B, 6145.052698894668},
          {DQ_OUT_UPPER_COUNT_C, 2324.361359914121},
          {DQ_OUT_LOWER_COUNT_A, 1354.9473011053317}, {DQ_OUT_LOWER_COUNT_B, 7500.0}, {DQ_OUT_LOWER_COUNT_C, 7500.0},
          {DQ_OUT_THETA, 0.07539822369600001}, {DQ_OUT_ID_REF, 1.0}, {DQ_OUT_ID_MEAS, 9.971589002598723},
          {DQ_OUT_IQ_REF, 3.0}, {DQ_OUT_IQ_MEAS, -0.7532680553774972},
          {DQ_OUT_V_REF_A, -245.80210795578674}, {DQ_OUT_V_REF_B, 245.80210795578674}, {DQ_OUT_V_REF_C, 92.97445439656484}},
         {}},
        // Call 3: half a period accumulated, so the block holds; the inputs
        // differ to show that a holding call does not read them.
        {0.0002, 0.00005, {123.0, -7.0, 1.5, 2.5}, {{DQ_OUT_ID_REF, 1.0}, {DQ_OUT_IQ_REF, 3.0}}, HELD_SLOTS},
        // Call 4: the second half completes a period and the angle advances again.
        {0.00025, 0.00005, {600.0, 10.0, -5.0, -5.0}, {{DQ_OUT_THETA, 0.113097335544}}, {}},
    };
    for (worked_call& c : calls) {
        for (int slot = DQ_OUT_FIRST_SPARE; slot < OUTPUT_SLOTS; ++slot) {
            c.expected.push_back({slot, 0.0});
        }
    }
    return calls;
}

bool same_bits(double a, double b)
{
    return canonical_bits(a) == canonical_bits(b);
}

void report_mismatch(std::size_t call, int slot, double expected, double got)
{
    std::fprintf(stderr, "  call %zu slot %d: expected %.17g (%a), got %.17g (%a)\n", call + 1, slot, expected,
                 expected, got, got);
}

}  // namespace

bool check_exports(const std::string& block_path)
{
    const loader::block_library lib = loader::block_library::open(block_path);
    const char* platform_name = loader::simuser_export_name();
    const bool encoded_platform = std::string(platform_name) == ENCODED_NAME;
    const bool has_bare = lib.symbol(BARE_NAME) != nullptr;
    const bool has_encoded = lib.symbol(ENCODED_NAME) != nullptr;
    std::printf("exports: '%s' %s, '%s' %s\n", ENCODED_NAME, has_encoded ? "present" : "absent", BARE_NAME,
                has_bare ? "present" : "absent");
    const bool ok = encoded_platform ? (has_encoded && !has_bare) : (has_bare && !has_encoded);
    if (!ok) {
        std::fprintf(stderr, "export check failed: this platform's entry is '%s' and only that name may be exported\n",
                     platform_name);
    }
    return ok;
}

bool check_worked_sequence(const std::string& block_path, const call_hook& hook, bool quiet)
{
    const loader::block_library lib = loader::block_library::open_fresh(block_path);
    const loader::simuser_fn simuser = lib.simuser();
    const std::vector<worked_call> calls = worked_calls();

    bool ok = true;
    unsigned compared = 0;
    double previous[OUTPUT_SLOTS] = {};
    for (std::size_t i = 0; i < calls.size(); ++i) {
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
        for (int slot : c.held) {
            ++compared;
            if (!same_bits(outputs[slot], previous[slot])) {
                report_mismatch(i, slot, previous[slot], outputs[slot]);
                ok = false;
            }
        }
        for (int slot = 0; slot < OUTPUT_SLOTS; ++slot) {
            previous[slot] = outputs[slot];
        }
    }
    if (!quiet || !ok) {
        std::printf("worked sequence: %zu calls, %u values compared bit for bit: %s\n", calls.size(), compared,
                    ok ? "all equal" : "MISMATCH");
    }
    return ok;
}

}  // namespace trajectory
