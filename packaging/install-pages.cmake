# Installs the manual pages naming the reference where this install puts it: each page is
# configured for the prefix in use now (make install's PREFIX, /usr in the Debian package, not
# the prefix CMake was configured with), gzipped without a time stamp so that two builds give
# the same bytes, and installed; the plain page goes beside the reference.
#   The caller sets VELM_SOURCE_DIR, VELM_STAGE (a scratch folder), VELM_PAGES, VELM_MANDIR and
#   VELM_DOCDIR (the last two relative to the prefix).
set(CMAKE_INSTALL_FULL_DOCDIR "${CMAKE_INSTALL_PREFIX}/${VELM_DOCDIR}")
foreach(page ${VELM_PAGES})
  get_filename_component(name "${page}" NAME)
  string(REGEX REPLACE ".*\\." "" section "${name}")
  configure_file("${VELM_SOURCE_DIR}/${page}" "${VELM_STAGE}/${name}" @ONLY)
  execute_process(COMMAND gzip -9nc "${name}" OUTPUT_FILE "${name}.gz" WORKING_DIRECTORY "${VELM_STAGE}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${VELM_STAGE}/${name}")
  endif()
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${VELM_MANDIR}/man${section}" TYPE FILE FILES "${VELM_STAGE}/${name}.gz")
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${VELM_DOCDIR}/docs" TYPE FILE FILES "${VELM_STAGE}/${name}")
endforeach()
