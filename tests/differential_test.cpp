// The built library against an independent executable model of the block
// (reference/block_model.py), call by call and bit for bit, over long
// randomised runs: mixed step sizes, times across the breakpoints, realistic,
// extreme and non-finite inputs.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bit_compare.h"
#include "block_fixture.h"
#include "dq_block_contract.h"
#include "loader/block_loader.h"

namespace {

namespace fs = std::filesystem;

constexpr int RECORD_DOUBLES = 2 + DQ_INPUT_SLOTS + DQ_OUTPUT_SLOTS;  // sim_time, time_step, inputs, outputs
constexpr int MODEL_CALLS = 200000;

struct scenario {
    std::vector<double> records;
    size_t calls() const { return records.size() / RECORD_DOUBLES; }
};

// The model with the library's sine and cosine: Python's math.sin and
// math.cos (the C library's) for the libm variant, MPFR's correctly rounded
// ones through gmpy2 (Debian's python3-gmpy2, hence Debian's Python) for the
// exact variant.
std::vector<scenario> run_model(const fs::path& file)
{
    const bool exact = testing_support::block_sincos() == "exact";
    const std::string python = exact ? DQ_DEBIAN_PYTHON : DQ_PYTHON;
    const std::string cmd = std::string("\"") + python + "\" \"" + DQ_MODEL_SCRIPT + "\" --calls " +
                            std::to_string(MODEL_CALLS) + " --sincos " + (exact ? "exact" : "libm") + " --out \"" +
                            file.string() + "\"";
    const int rc = std::system(cmd.c_str());
    if (rc != 0) {
        ADD_FAILURE() << "model failed (" << rc << "): " << cmd;
        return {};
    }
    std::ifstream f(file, std::ios::binary);
    std::vector<scenario> out;
    char magic[4];
    while (f.read(magic, 4)) {
        EXPECT_EQ(std::memcmp(magic, "DQSC", 4), 0);
        std::uint32_t n = 0;
        f.read(reinterpret_cast<char*>(&n), sizeof n);
        scenario s;
        s.records.resize(size_t{n} * RECORD_DOUBLES);
        f.read(reinterpret_cast<char*>(s.records.data()), static_cast<std::streamsize>(s.records.size() * sizeof(double)));
        EXPECT_TRUE(f.good());
        out.push_back(std::move(s));
    }
    return out;
}

TEST(Differential, LibraryMatchesTheIndependentModelOnEveryCall)
{
    if (testing_support::block_sincos() == "exact" && !DQ_MODEL_EXACT_AVAILABLE) {
        GTEST_SKIP() << DQ_DEBIAN_PYTHON << " cannot import gmpy2 (python3-gmpy2): no model of the exact variant";
    }
    const fs::path file = fs::temp_directory_path() / ("dq-model-" + std::to_string(getpid()) + ".bin");
    const std::vector<scenario> scenarios = run_model(file);
    fs::remove(file);
    ASSERT_GE(scenarios.size(), 5u);

    size_t total = 0;
    size_t updates = 0;
    for (size_t si = 0; si < scenarios.size(); ++si) {
        loader::block_library lib = loader::block_library::open_fresh(testing_support::block_path());
        const scenario& s = scenarios[si];
        double prev_theta = 0;
        for (size_t k = 0; k < s.calls(); ++k) {
            const double* r = &s.records[k * RECORD_DOUBLES];
            double in[DQ_INPUT_SLOTS] = {r[2], r[3], r[4], r[5]};
            double out[DQ_OUTPUT_SLOTS];
            lib.simuser()(r[0], r[1], in, out);
            for (int slot = 0; slot < DQ_OUTPUT_SLOTS; ++slot) {
                const double expected = r[6 + slot];
                if (testing_support::bits_of(out[slot]) != testing_support::bits_of(expected)) {
                    // Any NaN matches any NaN: their payload is the hardware's.
                    if (out[slot] != out[slot] && expected != expected) {
                        continue;
                    }
                    FAIL() << "scenario " << si << ", call " << k << " (sim_time "
                           << testing_support::describe(r[0]) << ", time_step " << testing_support::describe(r[1])
                           << "): slot " << slot << " is " << testing_support::describe(out[slot])
                           << ", the model gives " << testing_support::describe(expected);
                }
            }
            updates += out[DQ_OUT_THETA] != prev_theta;
            prev_theta = out[DQ_OUT_THETA];
        }
        total += s.calls();
    }
    EXPECT_GE(total, 100000u);
    EXPECT_GT(updates, total / 4);
    std::printf("compared %zu calls (%zu updates) in %zu scenarios\n", total, updates, scenarios.size());
}

}  // namespace
