// A freshly loaded block and the vectors a host hands it.
#pragma once

#include <array>
#include <cstdlib>
#include <string>

#include "host/block_loader.h"

namespace testing_support {

constexpr int INPUT_SLOTS = 4;
constexpr int OUTPUT_SLOTS = 23;

using outputs_t = std::array<double, OUTPUT_SLOTS>;

// The block library under test: this build's (DQ_BLOCK_PATH), or the one that
// DQ_BLOCK_LIBRARY names (the ctest registration of the other sine and
// cosine variant sets it).
inline const char* block_path()
{
    const char* from_environment = std::getenv("DQ_BLOCK_LIBRARY");
    return from_environment != nullptr && *from_environment != '\0' ? from_environment : DQ_BLOCK_PATH;
}

// The variant of that library's sine and cosine: "libm" or "exact" (DQ_BLOCK_SINCOS).
inline std::string block_sincos()
{
    const char* from_environment = std::getenv("DQ_BLOCK_SINCOS");
    return from_environment != nullptr ? from_environment : "libm";
}

// Every instance loads its own copy of the library, so it starts from the
// load-time state whatever other tests did before.
struct fresh_block {
    host::block_library lib = host::block_library::open_fresh(block_path());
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
