# Build settings that keep the block's arithmetic bit-exact.
#
# These are target options, placed after CMAKE_CXX_FLAGS on the command
# line, so that a user's flags (-O3, -march=haswell, -ffp-contract=fast)
# cannot bring back fused multiply-adds. Modes that reorder or simplify
# floating-point expressions (-ffast-math and its parts) are stopped at
# compile time by control/float_arithmetic.h.
#
# dq_block_arithmetic(<target> [INTERFACE|PUBLIC|PRIVATE]): PRIVATE by
# default; the header-only layers (control, modulation, block) pass their
# settings on to every target that compiles their inline functions.
function(dq_block_arithmetic target)
  set(scope PRIVATE)
  if(ARGC GREATER 1)
    set(scope ${ARGV1})
  endif()
  if(MSVC)
    target_compile_options(${target} ${scope} /fp:precise)
  else()
    target_compile_options(${target} ${scope} -ffp-contract=off)
    # GCC's vectorizer turns (c*d - s*q, c*q + s*d) into vfmaddsub even
    # with contraction off (seen with GCC 12 at -O2 and -O3 with FMA
    # targets); basic-block vectorization stays off for the block.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} ${scope} -fno-tree-slp-vectorize)
    endif()
    # 32-bit x86: SSE2 arithmetic, never the x87 unit's extended precision.
    if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86|X86|AMD64|x86_64)$")
      target_compile_options(${target} ${scope} -msse2 -mfpmath=sse)
    endif()
  endif()
endfunction()

# Warnings for everything the project compiles.
function(dq_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion
                                              -Wdouble-promotion -Wshadow -Wcast-qual
                                              $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast>)
  endif()
endfunction()

# The settings of a library that a host loads: hidden symbols, position
# independent, no C++ runtime (no exceptions, no RTTI), the block's
# arithmetic and warnings, and the sine and cosine variant (DQ_SINCOS, or
# the one SINCOS names).
#   dq_block_library(<target> [SINCOS libm|exact])
function(dq_block_library target)
  cmake_parse_arguments(arg "" "SINCOS" "" ${ARGN})
  if(NOT arg_SINCOS)
    set(arg_SINCOS ${DQ_SINCOS})
  endif()
  dq_block_sincos(${target} ${arg_SINCOS})
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    # Linked as C: the block needs the maths library and nothing of the C++ runtime.
    LINKER_LANGUAGE C
    # In the top of the build tree, where the host, the tools and the
    # scripts look for them.
    LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}"
    RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}"
    ARCHIVE_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}")
  target_compile_features(${target} PRIVATE cxx_std_17)
  dq_block_arithmetic(${target})
  dq_warnings(${target})
  if(MSVC)
    # Static C runtime (/MT): no VCRUNTIME or UCRT redistributable DLLs needed.
    set_property(TARGET ${target} PROPERTY MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
  else()
    target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
  endif()
  if(WIN32)
    set_target_properties(${target} PROPERTIES PREFIX "")
    if(NOT MSVC)
      # No compiler runtime DLLs: the DLL must load on a bare Windows installation.
      target_link_options(${target} PRIVATE -static-libgcc -static)
    endif()
  elseif(UNIX AND NOT APPLE)
    target_link_libraries(${target} PRIVATE m)
    target_link_options(${target} PRIVATE "LINKER:--no-undefined" "LINKER:--as-needed" "LINKER:--exclude-libs,ALL")
    # Bound at load and read-only after it (full RELRO), as distributions
    # harden libraries; linked against the C library whatever the compiler
    # needs of it (gcc's block needs only libm), as distributions require.
    target_link_options(${target} PRIVATE "LINKER:-z,relro" "LINKER:-z,now"
                        "LINKER:--push-state,--no-as-needed,-lc,--pop-state")
  endif()
endfunction()

# dq_export_map(<target> <version script>): on ELF platforms, export exactly
# what the version script names.
function(dq_export_map target map)
  if(UNIX AND NOT APPLE)
    target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${map}")
  endif()
endfunction()
