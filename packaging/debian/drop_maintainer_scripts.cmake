# Run by cpack after it built the .deb (CPACK_POST_BUILD_SCRIPTS). cpack
# writes a postinst and a postrm that call ldconfig whenever the package
# holds a shared library; the package's ldconfig trigger (triggers) does that
# job, so the .deb is rebuilt without those two scripts.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  find_program(DPKG_DEB dpkg-deb REQUIRED)
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND "${DPKG_DEB}" --raw-extract "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
  execute_process(COMMAND "${DPKG_DEB}" --root-owner-group --build "${tree}" "${deb}.new"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(RENAME "${deb}.new" "${deb}")
  file(REMOVE_RECURSE "${tree}")
endforeach()
