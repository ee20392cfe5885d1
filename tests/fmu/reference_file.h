// The calls of a trajectory and the Linux build's outputs for them, as a
// file: written by dq_fmu_reference on Linux, read by the Windows harness
// under Wine.
//
//   "DQFMUREF", u32 steps, u32 input slots, u32 output value slots, u32 0,
//   then per step: sim_time, time_step, the inputs, the outputs (doubles)
// Every number little-endian, as on every platform the project builds for.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "dq_block_contract.h"

namespace fmu_reference {

constexpr char MAGIC[8] = {'D', 'Q', 'F', 'M', 'U', 'R', 'E', 'F'};

struct step {
    double sim_time;
    double time_step;
    double inputs[DQ_INPUT_SLOTS];
    double outputs[DQ_OUTPUT_VALUE_SLOTS];
};

inline void write(const std::string& path, const std::vector<step>& steps)
{
    const std::string temporary = path + ".tmp";
    std::FILE* f = std::fopen(temporary.c_str(), "wb");
    if (f == nullptr) {
        throw std::runtime_error("cannot write " + temporary);
    }
    const std::uint32_t header[4] = {static_cast<std::uint32_t>(steps.size()), DQ_INPUT_SLOTS,
                                     DQ_OUTPUT_VALUE_SLOTS, 0};
    bool ok = std::fwrite(MAGIC, sizeof MAGIC, 1, f) == 1 && std::fwrite(header, sizeof header, 1, f) == 1;
    for (const step& s : steps) {
        ok = ok && std::fwrite(&s, sizeof s, 1, f) == 1;
    }
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        throw std::runtime_error("cannot write " + path);
    }
}

inline std::vector<step> read(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        throw std::runtime_error("cannot read " + path);
    }
    char magic[sizeof MAGIC];
    std::uint32_t header[4];
    std::vector<step> steps;
    bool ok = std::fread(magic, sizeof magic, 1, f) == 1 && std::memcmp(magic, MAGIC, sizeof MAGIC) == 0 &&
              std::fread(header, sizeof header, 1, f) == 1 && header[1] == DQ_INPUT_SLOTS &&
              header[2] == DQ_OUTPUT_VALUE_SLOTS;
    if (ok) {
        steps.resize(header[0]);
        ok = steps.empty() || std::fread(steps.data(), sizeof(step), steps.size(), f) == steps.size();
    }
    std::fclose(f);
    if (!ok) {
        throw std::runtime_error(path + " is not a reference file of this build");
    }
    return steps;
}

}  // namespace fmu_reference
