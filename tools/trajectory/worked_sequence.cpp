#include "tools/trajectory/worked_sequence.h"

#include <cstdio>
#include <cstdint>
#include <vector>

#include "host/block_loader.h"
#include "tools/trajectory/trajectory.h"

namespace trajectory {

namespace {

// The bare name and the 32-bit Windows type-encoded name of
// void simuser(double, double, double*, double*).
constexpr const char* BARE_NAME = "simuser";
constexpr const char* ENCODED_NAME = "?simuser@@YAXNNPAN0@Z";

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

const std::vector<int> HELD_SLOTS = {0, 1, 2, 3, 4, 5, 6, 8, 10, 11, 12, 13};

std::vector<worked_call> worked_calls()
{
    std::vector<worked_call> calls = {
        // Call 1: the first update, from the all-zero state.
        {0.0, 0.0001, {600.0, 10.0, -5.0, -5.0},
         {{0, 0.0}, {1, 4074.8856189671915}, {2, 1446.0147561746599},
          {3, 3425.1143810328085}, {4, 7500.0}, {5, 7500.0},
          {6, 0.037699111848000004}, {7, 1.0}, {8, 9.992894726404037}, {9, 3.0}, {10, -0.37690182674853523},
          {11, -162.99542475868765}, {12, 162.99542475868765}, {13, 57.84059024698639}},
         {}},
        // Call 2: the second update.
        {0.0001, 0.0001, {600.0, 10.0, -5.0, -5.0},
         {{0, 0.0}, {1, 6145.052698894668}, {2, 2324.361359914121},
          {3, 1354.9473011053317}, {4, 7500.0}, {5, 7500.0},
          {6, 0.07539822369600001}, {7, 1.0}, {8, 9.971589002598723}, {9, 3.0}, {10, -0.7532680553774972},
          {11, -245.80210795578674}, {12, 245.80210795578674}, {13, 92.97445439656484}},
         {}},
        // Call 3: half a period accumulated, so the block holds; the inputs
        // differ to show that a holding call does not read them.
        {0.0002, 0.00005, {123.0, -7.0, 1.5, 2.5}, {{7, 1.0}, {9, 3.0}}, HELD_SLOTS},
        // Call 4: the second half completes a period and the angle advances again.
        {0.00025, 0.00005, {600.0, 10.0, -5.0, -5.0}, {{6, 0.113097335544}}, {}},
    };
    for (worked_call& c : calls) {
        for (int slot = 14; slot < OUTPUT_SLOTS; ++slot) {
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
    const host::block_library lib = host::block_library::open(block_path);
    const char* platform_name = host::simuser_export_name();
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

bool check_worked_sequence(const std::string& block_path)
{
    const host::block_library lib = host::block_library::open_fresh(block_path);
    const host::simuser_fn simuser = lib.simuser();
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
        simuser(c.sim_time, c.time_step, c.inputs, outputs);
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
    std::printf("worked sequence: %zu calls, %u values compared bit for bit: %s\n", calls.size(), compared,
                ok ? "all equal" : "MISMATCH");
    return ok;
}

}  // namespace trajectory
