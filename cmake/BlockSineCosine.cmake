# DQ_SINCOS: where the block takes the sine and cosine of its angle.
#   libm   the C library's sin and cos (the default)
#   exact  control/exact_sine_cosine: correctly rounded, the same bits on
#          every platform, compiler and processor
# The simuser library and dq_controller are built in the chosen variant, and
# in the other beside it (dq_current_block_<other>, dq_controller_<other>), so
# that one build tests, benchmarks and packages both. The FMUs always step the
# exact variant: their Linux and Windows binaries give the same bits.
set(DQ_SINCOS "libm" CACHE STRING "Sine and cosine of the block's angle: libm (the C library's) or exact (correctly rounded)")
set_property(CACHE DQ_SINCOS PROPERTY STRINGS libm exact)
if(NOT DQ_SINCOS STREQUAL "libm" AND NOT DQ_SINCOS STREQUAL "exact")
  message(FATAL_ERROR "DQ_SINCOS is '${DQ_SINCOS}': it must be libm (the C library's sine and cosine) or exact (the block's correctly rounded ones)")
endif()
if(DQ_SINCOS STREQUAL "exact")
  set(DQ_SINCOS_OTHER "libm")
else()
  set(DQ_SINCOS_OTHER "exact")
endif()

# dq_block_sincos(<target> <libm|exact>): the variant a target that compiles
# the block's step is built in.
function(dq_block_sincos target variant)
  if(variant STREQUAL "exact")
    target_compile_definitions(${target} PRIVATE DQ_SINCOS_EXACT=1)
  else()
    target_compile_definitions(${target} PRIVATE DQ_SINCOS_EXACT=0)
  endif()
endfunction()

# DQ_CHECK_BOTH_VARIANTS: the platform checks (tests/platform) on both
# variants in one build: the unguarded block and dq_trajectory are built in
# the other variant too (the block and the re-entrant library are in both in
# every build). The platform table's
# rows (scripts/platform-matrix.sh, the MinGW presets) set it, so that no
# row builds a variant twice.
option(DQ_CHECK_BOTH_VARIANTS "Run the platform checks on both sine and cosine variants (builds the unguarded block and dq_trajectory in the other variant too)" OFF)
