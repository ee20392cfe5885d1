# CPack: the .deb on Linux, a ZIP for Windows builds (cpack in the build tree).
set(CPACK_PACKAGE_NAME "dq-current-block")
set(CPACK_PACKAGE_VENDOR "The dq-current-block developers")
set(CPACK_PACKAGE_CONTACT "${DQ_MAINTAINER}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "dq current-control block for three-phase converter simulation")
set(CPACK_PACKAGE_DESCRIPTION
    "A current controller in a rotating (d-q) frame, updated at 10 kHz, that a
time-stepping simulator of a three-phase power converter loads as a library
and calls once per step (the simuser entry); its results are bit-exact on
every platform it is built for. The package holds the block library, the
re-entrant C library dq_controller with its headers, CMake config package
and pkg-config file, the Python package dq_controller (ctypes and numpy),
and converter_sim, a stand-in host that runs the block in closed loop with
a converter model.")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build/;/\\\\.git/")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/PackageGenerators.cmake")
# For PackageGenerators.cmake: what it installs into the .deb.
set(CPACK_DQ_BINARY_DIR "${PROJECT_BINARY_DIR}")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
else()
  set(CPACK_GENERATOR DEB)
endif()

# ---- .deb ------------------------------------------------------------------------------
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "electronics")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The ldconfig trigger, in place of the ldconfig calls cpack writes into a
# postinst and a postrm (which the post-build script takes out again).
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CMAKE_CURRENT_LIST_DIR}/debian/triggers" "${DQ_DEBIAN_SYMBOLS}")
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/debian/drop_maintainer_scripts.cmake")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3, python3-numpy")
# dq-sweep: the progress bar (python3-tqdm), clusters (python3-distributed), the HDF5 copy (python3-tables).
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnuplot-nox, python3-matplotlib, python3-tqdm, python3-distributed, python3-tables")

include(CPack)
