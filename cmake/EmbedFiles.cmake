# Files compiled into a program as byte arrays (the scope page's chart
# library, script and style).
#
# dq_embed_files(<output.cpp> NAMESPACE <ns> FILES <SYMBOL> <path> [<SYMBOL> <path>]...)
#   defines `const embedded_file SYMBOL` (data, size; data ends in a NUL
#   that size does not count) for each file; the declarations are the
#   caller's (e.g. host/output/scope_assets.h, which defines embedded_file).
#   The output is written again at build time whenever a file changes.
function(dq_embed_files output)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "NAMESPACE;HEADER" "FILES")
  set(args "")
  set(deps "")
  list(LENGTH arg_FILES n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET arg_FILES ${i} symbol)
    list(GET arg_FILES ${j} path)
    if(NOT EXISTS "${path}")
      message(FATAL_ERROR "dq_embed_files: ${path} does not exist")
    endif()
    list(APPEND args "${symbol}=${path}")
    list(APPEND deps "${path}")
  endforeach()
  string(REPLACE ";" "|" pairs "${args}")
  add_custom_command(OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" "-DOUTPUT=${output}" "-DNAMESPACE=${arg_NAMESPACE}" "-DHEADER=${arg_HEADER}"
            "-DPAIRS=${pairs}" -P "${PROJECT_SOURCE_DIR}/cmake/EmbedFilesScript.cmake"
    DEPENDS ${deps} "${PROJECT_SOURCE_DIR}/cmake/EmbedFilesScript.cmake"
    COMMENT "Embedding ${n} files into ${output}"
    VERBATIM)
endfunction()
