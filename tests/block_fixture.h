// A freshly loaded block and the vectors a host hands it.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dq_block_contract.h"
#include "loader/block_loader.h"

namespace testing_support {

constexpr int INPUT_SLOTS = DQ_INPUT_SLOTS;
constexpr int OUTPUT_SLOTS = DQ_OUTPUT_SLOTS;

using outputs_t = std::array<double, OUTPUT_SLOTS>;

// The sine and cosine variant of the block under test: "libm" or "exact",
// from DQ_BLOCK_SINCOS (the ctest registration of each variant sets it),
// else this build's DQ_SINCOS.
inline std::string block_sincos()
{
    const char* from_environment = std::getenv("DQ_BLOCK_SINCOS");
    const std::string v = from_environment != nullptr ? from_environment : DQ_BLOCK_DEFAULT_SINCOS;
    if (v != "libm" && v != "exact") {
        std::fprintf(stderr, "DQ_BLOCK_SINCOS must be libm or exact, not '%s'\n", v.c_str());
        std::abort();
    }
    return v;
}

// The block library of that variant (the build makes both).
inline const char* block_path()
{
    return block_sincos() == "exact" ? DQ_BLOCK_EXACT_PATH : DQ_BLOCK_LIBM_PATH;
}

// Every instance loads its own copy of the library, so it starts from the
// load-time state whatever other tests did before.
struct fresh_block {
    loader::block_library lib = loader::block_library::open_fresh(block_path());
    std::array<double, INPUT_SLOTS> in{};
    outputs_t out{};

    const outputs_t& call(double sim_time, double time_step)
    {
        lib.simuser()(sim_time, time_step, in.data(), out.data());
        return out;
    }

    void set_inputs(double vdc, double ia, double ib, double ic) { in = {vdc, ia, ib, ic}; }
};

}  // namespace testing_support
