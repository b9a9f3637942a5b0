# find_package(VelmToolchain) gives velm_add_image:
#
#   velm_add_image(NAME SOURCE [OUTPUT file])
#
# a target NAME, built by default, whose image is NAME.img in the current build folder unless
# OUTPUT names another file. The image is remade when the source or the assembler changes; a
# failed run deletes it, since the assembler writes its image in place.

get_filename_component(_velm_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
find_program(VELM_ASS velm-ass HINTS "${_velm_prefix}/bin" NO_DEFAULT_PATH)
find_program(VELM_ASS velm-ass)
set(_velm_assemble "${CMAKE_CURRENT_LIST_DIR}/velm-assemble.cmake")

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(VelmToolchain REQUIRED_VARS VELM_ASS)

function(velm_add_image name source)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "OUTPUT" "")
  if(NOT arg_OUTPUT)
    set(arg_OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/${name}.img")
  endif()
  get_filename_component(source "${source}" ABSOLUTE)
  get_filename_component(output "${arg_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  add_custom_command(OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" "-DVELM_ASS=${VELM_ASS}" "-DSOURCE=${source}" "-DOUTPUT=${output}" -P "${_velm_assemble}"
    DEPENDS "${source}" "${VELM_ASS}" "${_velm_assemble}"
    COMMENT "Assembling ${source}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${output}")
endfunction()
