// Current references as a fixed function of simulation time.
//
//   sim_time < 0.2          id 1, iq 3
//   0.2 <= sim_time < 0.5   id 5, iq 7
//   otherwise (NaN too)     id 0, iq 10
//
// Two forms that give the same stage for every double: the comparisons as
// written, and the same decision from the time's bits with integer
// comparisons (which no floating-point mode changes and which raise no
// flag): the order of non-negative doubles is the order of their bits, and
// every negative double but a NaN is below 0.2.
#pragma once

#include <cstdint>

namespace block {

constexpr double FIRST_BREAKPOINT = 0.2;   // [s]
constexpr double SECOND_BREAKPOINT = 0.5;  // [s]

constexpr double STAGE1_ID_REF = 1.0;  // [A]
constexpr double STAGE1_IQ_REF = 3.0;  // [A]
constexpr double STAGE2_ID_REF = 5.0;  // [A]
constexpr double STAGE2_IQ_REF = 7.0;  // [A]
constexpr double STAGE3_ID_REF = 0.0;  // [A]
constexpr double STAGE3_IQ_REF = 10.0; // [A]

// The breakpoints' bits, and the bounds of the negative doubles that are
// not NaNs.
constexpr std::uint64_t FIRST_BREAKPOINT_BITS = 0x3FC999999999999Aull;   // 0.2
constexpr std::uint64_t SECOND_BREAKPOINT_BITS = 0x3FE0000000000000ull;  // 0.5
constexpr std::uint64_t NEGATIVE_ZERO_BITS = 0x8000000000000000ull;      // -0.0
constexpr std::uint64_t NEGATIVE_INFINITY_BITS = 0xFFF0000000000000ull;  // -inf

#if defined(__has_builtin)
#if __has_builtin(__builtin_bit_cast)
static_assert(__builtin_bit_cast(std::uint64_t, FIRST_BREAKPOINT) == FIRST_BREAKPOINT_BITS &&
                  __builtin_bit_cast(std::uint64_t, SECOND_BREAKPOINT) == SECOND_BREAKPOINT_BITS &&
                  __builtin_bit_cast(std::uint64_t, -0.0) == NEGATIVE_ZERO_BITS,
              "the breakpoints' bits");
#endif
#endif

struct current_references {
    double id_ref;  // [A]
    double iq_ref;  // [A]
};

inline current_references select_current_references(double sim_time)
{
    if (sim_time < FIRST_BREAKPOINT) {
        return {STAGE1_ID_REF, STAGE1_IQ_REF};
    }
    if (sim_time < SECOND_BREAKPOINT) {
        return {STAGE2_ID_REF, STAGE2_IQ_REF};
    }
    return {STAGE3_ID_REF, STAGE3_IQ_REF};  // 0.5 and later, and NaN
}

// The same from sim_time's bits.
inline current_references select_current_references_from_bits(std::uint64_t sim_time_bits)
{
    if (sim_time_bits < FIRST_BREAKPOINT_BITS) {
        return {STAGE1_ID_REF, STAGE1_IQ_REF};  // +0 up to below 0.2
    }
    if (sim_time_bits < SECOND_BREAKPOINT_BITS) {
        return {STAGE2_ID_REF, STAGE2_IQ_REF};
    }
    if (sim_time_bits >= NEGATIVE_ZERO_BITS && sim_time_bits <= NEGATIVE_INFINITY_BITS) {
        return {STAGE1_ID_REF, STAGE1_IQ_REF};  // -0 down to -inf
    }
    return {STAGE3_ID_REF, STAGE3_IQ_REF};  // 0.5 and later, and NaN of either sign
}

}  // namespace block
