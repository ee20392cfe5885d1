// Compile-time guard for the block's arithmetic.
//
// Every result of the block is reproducible to the bit. That holds only when
// double is IEEE 754 binary64, every operation rounds to double as it is
// written (no wider intermediates, no fused multiply-add) and the compiler
// neither reorders nor simplifies floating-point expressions. Contraction is
// switched off by the build (-ffp-contract=off, /fp:precise); the checks
// below stop any translation unit of the block that is compiled in a mode
// that would break the rest.
#pragma once

#include <cfloat>
#include <limits>

static_assert(std::numeric_limits<double>::is_iec559, "the block needs IEEE 754 doubles");
static_assert(std::numeric_limits<double>::digits == 53 && sizeof(double) == 8,
              "the block needs IEEE 754 binary64 doubles");
static_assert(std::numeric_limits<double>::round_style == std::round_to_nearest,
              "the block needs round-to-nearest arithmetic");

#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error "intermediate results would be kept in wider precision (FLT_EVAL_METHOD != 0); on 32-bit x86 build with -msse2 -mfpmath=sse"
#endif

#if defined(__FAST_MATH__)
#error "-ffast-math reorders and simplifies floating-point expressions and breaks the block's bit-exact results; build without it"
#endif
#if defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__
#error "-ffinite-math-only breaks the handling of non-finite inputs; build without it"
#endif
#if defined(__ASSOCIATIVE_MATH__) || defined(__RECIPROCAL_MATH__) || defined(__NO_SIGNED_ZEROS__)
#error "-fassociative-math, -freciprocal-math or -fno-signed-zeros change the block's results; build without them"
#endif
#if defined(_M_FP_FAST)
#error "/fp:fast reorders floating-point expressions and breaks the block's bit-exact results; build with /fp:precise"
#endif

#if defined(__clang__)
// clang honours these in addition to the build's options; it has no macro
// that reveals -fassociative-math, so reassociation is switched off here.
#pragma clang fp contract(off)
#pragma clang fp reassociate(off)
#endif
