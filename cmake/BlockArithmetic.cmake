# Build settings that keep the block's arithmetic bit-exact.
#
# These are target options, placed after CMAKE_CXX_FLAGS on the command
# line, so that a user's flags (-O3, -march=haswell, -ffp-contract=fast)
# cannot bring back fused multiply-adds. Modes that reorder or simplify
# floating-point expressions (-ffast-math and its parts) are stopped at
# compile time by control/float_arithmetic.h.
function(dq_block_arithmetic target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /fp:precise)
  else()
    target_compile_options(${target} PRIVATE -ffp-contract=off)
    # GCC's vectorizer turns (c*d - s*q, c*q + s*d) into vfmaddsub even
    # with contraction off (seen with GCC 12 at -O2 and -O3 with FMA
    # targets); basic-block vectorization stays off for the block.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -fno-tree-slp-vectorize)
    endif()
    # 32-bit x86: SSE2 arithmetic, never the x87 unit's extended precision.
    if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86|X86|AMD64|x86_64)$")
      target_compile_options(${target} PRIVATE -msse2 -mfpmath=sse)
    endif()
  endif()
endfunction()

# Warnings for everything the project compiles.
function(dq_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion
                                              -Wdouble-promotion -Wshadow -Wcast-qual -Wold-style-cast)
  endif()
endfunction()
