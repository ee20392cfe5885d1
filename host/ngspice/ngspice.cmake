# The ngspice engine of converter_sim: dq_ngspice_engine. ngspice (Debian's
# libngspice0-dev) is found through pkg-config; without it the engine is
# built so that it says it is unavailable, and everything else builds as
# before. With DQ_REQUIRE_NGSPICE a missing ngspice fails the configuration
# instead.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(NGSPICE QUIET IMPORTED_TARGET ngspice)
endif()

set(_dq_ngspice_dir "${CMAKE_CURRENT_LIST_DIR}")

# The load netlist as the host reads it (netlist_reader.h), and the deck's
# text: no ngspice needed.
add_library(dq_netlist_reader STATIC
  "${_dq_ngspice_dir}/netlist_text.cpp"
  "${_dq_ngspice_dir}/netlist_lines.cpp"
  "${_dq_ngspice_dir}/netlist_cards.cpp"
  "${_dq_ngspice_dir}/netlist_file.cpp"
  "${_dq_ngspice_dir}/netlist_reader.cpp"
  "${_dq_ngspice_dir}/power_stage.cpp")
target_link_libraries(dq_netlist_reader PUBLIC dq_host_config dq_host_converter)
dq_warnings(dq_netlist_reader)

add_library(dq_ngspice_engine STATIC "${_dq_ngspice_dir}/ngspice_engine.h")
dq_include_root(dq_netlist_reader PUBLIC host/ngspice)
target_link_libraries(dq_ngspice_engine PUBLIC dq_netlist_reader dq_host_port dq_host_converter)
dq_warnings(dq_ngspice_engine)
if(NGSPICE_FOUND)
  message(STATUS "ngspice engine: ngspice ${NGSPICE_VERSION}")
  target_sources(dq_ngspice_engine PRIVATE
    "${_dq_ngspice_dir}/ngspice_engine.cpp"
    "${_dq_ngspice_dir}/session.cpp"
    "${_dq_ngspice_dir}/engine_loop.cpp"
    "${_dq_ngspice_dir}/stage_gates.cpp")
  target_link_libraries(dq_ngspice_engine PRIVATE PkgConfig::NGSPICE)
else()
  set(_dq_ngspice_missing
      "ngspice was not found through pkg-config (Debian: libngspice0-dev and pkg-config, bash scripts/install-deps.sh ngspice)")
  if(DQ_REQUIRE_NGSPICE)
    message(FATAL_ERROR "${_dq_ngspice_missing}")
  endif()
  message(STATUS "ngspice engine: unavailable, ${_dq_ngspice_missing}")
  target_sources(dq_ngspice_engine PRIVATE "${_dq_ngspice_dir}/unavailable.cpp")
endif()
# For the tests (tests/ngspice): whether the engine has ngspice.
set_property(GLOBAL PROPERTY DQ_HAVE_NGSPICE ${NGSPICE_FOUND})
