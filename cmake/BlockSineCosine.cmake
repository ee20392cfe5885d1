# DQ_SINCOS: where the block takes the sine and cosine of its angle.
#   libm   the C library's sin and cos (the default)
#   exact  control/exact_sine_cosine: correctly rounded, the same bits on
#          every platform, compiler and processor
# The block library is built in the chosen variant under its usual name, and
# in the other variant beside it as dq_current_block_<other>, so that one
# build tests and benchmarks both.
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

# dq_block_sincos_variants(TARGET): sets the variant on TARGET and makes
# TARGET_<other>, a copy of TARGET (sources, options, link settings) in the
# other variant. TARGET_libm and TARGET_exact then name the two targets,
# whichever is the default: DQ_BLOCK_TARGET_libm, DQ_BLOCK_TARGET_exact.
function(dq_block_sincos_variants target)
  set(copy "${target}_${DQ_SINCOS_OTHER}")
  get_target_property(type ${target} TYPE)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  set(abs_sources "")
  foreach(s IN LISTS sources)
    cmake_path(ABSOLUTE_PATH s BASE_DIRECTORY "${dir}" OUTPUT_VARIABLE a)
    list(APPEND abs_sources "${a}")
  endforeach()
  string(REPLACE "_LIBRARY" "" kind "${type}")
  add_library(${copy} ${kind} ${abs_sources})
  foreach(p INCLUDE_DIRECTORIES COMPILE_OPTIONS COMPILE_DEFINITIONS LINK_OPTIONS LINK_LIBRARIES
            POSITION_INDEPENDENT_CODE CXX_VISIBILITY_PRESET VISIBILITY_INLINES_HIDDEN LINKER_LANGUAGE
            PREFIX LINK_DEPENDS MSVC_RUNTIME_LIBRARY)
    get_target_property(v ${target} ${p})
    if(NOT v STREQUAL "v-NOTFOUND")
      set_property(TARGET ${copy} PROPERTY ${p} "${v}")
    endif()
  endforeach()
  if(DQ_SINCOS STREQUAL "exact")
    target_compile_definitions(${target} PRIVATE DQ_SINCOS_EXACT=1)
    target_compile_definitions(${copy} PRIVATE DQ_SINCOS_EXACT=0)
  else()
    target_compile_definitions(${target} PRIVATE DQ_SINCOS_EXACT=0)
    target_compile_definitions(${copy} PRIVATE DQ_SINCOS_EXACT=1)
  endif()
  set(DQ_BLOCK_TARGET_${DQ_SINCOS} ${target} PARENT_SCOPE)
  set(DQ_BLOCK_TARGET_${DQ_SINCOS_OTHER} ${copy} PARENT_SCOPE)
endfunction()

# dq_exact_sine_cosine_library(TARGET ROOT): the correctly rounded sine and
# cosine (ROOT/control/exact_sine_cosine*.cpp) as a static library of its own,
# with the block's arithmetic settings.
function(dq_exact_sine_cosine_library target root)
  add_library(${target} STATIC
    "${root}/control/exact_sine_cosine.cpp"
    "${root}/control/exact_sine_cosine_accurate.cpp")
  target_include_directories(${target} PUBLIC "${root}")
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  dq_block_arithmetic(${target})
  dq_warnings(${target})
  if(NOT MSVC)
    target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
  else()
    set_property(TARGET ${target} PROPERTY MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
  endif()
endfunction()
