# cmake -DVELM_LIST=... -DSOURCE=... -DOUTPUT=... [-DWERROR=ON] -P velm-assemble.cmake:
# assembles through velm-list, which writes the image byte for byte as velm-ass does and shows
# warnings as a compiler does (the listing goes to /dev/null), and deletes the image when the
# run fails, since the image is written in place.
get_filename_component(folder "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
set(werror)
if(WERROR)
  set(werror -Werror)
endif()
execute_process(COMMAND "${VELM_LIST}" ${werror} --image "${OUTPUT}" -o /dev/null "${SOURCE}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "velm-list could not assemble ${SOURCE}")
endif()
