# cmake -DVELM_ASS=... -DSOURCE=... -DOUTPUT=... -P velm-assemble.cmake: assembles, and deletes
# the image when the assembler fails (it writes the image in place).
execute_process(COMMAND "${VELM_ASS}" "${SOURCE}" "${OUTPUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "velm-ass could not assemble ${SOURCE}")
endif()
