// Bit-pattern comparison of doubles for the block's bit-exact contract.
#pragma once

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace testing_support {

// memcpy reads the pattern without breaking the aliasing rules that a pointer cast would.
inline std::uint64_t bits_of(double x)
{
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

// 17 significant digits identify a finite double uniquely; the hex pattern also tells NaN payloads
// apart.
inline std::string describe(double x)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g (0x%016" PRIx64 ")", x, bits_of(x));
    return buf;
}

inline ::testing::AssertionResult same_bits(const char* actual_expr, const char* expected_expr,
                                            double actual, double expected)
{
    // Stricter than == for zeros, as 0.0 and -0.0 differ here, yet two NaNs with the same bits are
    // equal.
    if (bits_of(actual) == bits_of(expected)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << actual_expr << " is " << describe(actual) << "\n  expected "
                                         << expected_expr << " = " << describe(expected);
}

}  // namespace testing_support

#define EXPECT_BITS_EQ(actual, expected) EXPECT_PRED_FORMAT2(::testing_support::same_bits, actual, expected)
// Returns from the calling function on failure, so it fits only functions returning void.
#define ASSERT_BITS_EQ(actual, expected) ASSERT_PRED_FORMAT2(::testing_support::same_bits, actual, expected)
