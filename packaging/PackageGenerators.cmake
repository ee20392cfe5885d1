# Read by cpack for each generator (CPACK_PROJECT_CONFIG_FILE). The .deb
# installs under /usr and also gets the component "deb": the copyright file, the changelog and the
# lintian overrides that a Debian package carries.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
  set(CPACK_INSTALL_CMAKE_PROJECTS
      "${CPACK_DQ_BINARY_DIR};dq_current_block;ALL;/"
      "${CPACK_DQ_BINARY_DIR};dq_current_block;deb;/")
endif()
