// Bit-for-bit comparison of an FMU's outputs with the block's, reporting
// the first step and slot that differ.
#pragma once

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "bit_compare.h"
#include "closed_loop.h"

namespace fmu_test {

using value_row = std::array<double, DQ_OUTPUT_VALUE_SLOTS>;

// Empty when every value of every step has the bits of the block's output
// slot; otherwise where the first difference is.
inline std::string first_difference(const std::vector<value_row>& fmu, const std::vector<output_row>& block)
{
    if (fmu.size() != block.size()) {
        return "the FMU made " + std::to_string(fmu.size()) + " steps, the block " + std::to_string(block.size());
    }
    for (std::size_t k = 0; k < fmu.size(); ++k) {
        for (std::size_t slot = 0; slot < fmu[k].size(); ++slot) {
            if (testing_support::bits_of(fmu[k][slot]) != testing_support::bits_of(block[k][slot])) {
                std::ostringstream where;
                where << "step " << k << ", output slot " << slot << ": FMU "
                      << testing_support::describe(fmu[k][slot]) << ", block "
                      << testing_support::describe(block[k][slot]);
                return where.str();
            }
        }
    }
    return {};
}

inline bool all_zero_bits(const value_row& row)
{
    for (double v : row) {
        if (testing_support::bits_of(v) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace fmu_test
