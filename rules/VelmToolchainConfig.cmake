# find_package(VelmToolchain) gives velm_add_image:
#
#   velm_add_image(NAME SOURCE [OUTPUT file])
#
# a target NAME, built by default, whose image is NAME.img in the current build folder unless
# OUTPUT names another file (its folder is created). velm-list assembles it: the image is byte
# for byte velm-ass's, and warnings appear in the build as a compiler's do. With VELM_WERROR on
# (cmake -DVELM_WERROR=ON, or set(VELM_WERROR ON) before the call) warnings are errors. The
# image is remade when the source or velm-list changes; a failed run deletes it, since the image
# is written in place.

get_filename_component(_velm_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
find_program(VELM_LIST velm-list HINTS "${_velm_prefix}/bin" NO_DEFAULT_PATH)
find_program(VELM_LIST velm-list)
set(_velm_assemble "${CMAKE_CURRENT_LIST_DIR}/velm-assemble.cmake")
option(VELM_WERROR "Make velm-list's warnings errors in velm_add_image" OFF)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(VelmToolchain REQUIRED_VARS VELM_LIST)

function(velm_add_image name source)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "OUTPUT" "")
  if(NOT arg_OUTPUT)
    set(arg_OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/${name}.img")
  endif()
  get_filename_component(source "${source}" ABSOLUTE)
  get_filename_component(output "${arg_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  if(VELM_WERROR)
    set(werror ON)
  else()
    set(werror OFF)
  endif()
  add_custom_command(OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" "-DVELM_LIST=${VELM_LIST}" "-DSOURCE=${source}" "-DOUTPUT=${output}" "-DWERROR=${werror}"
            -P "${_velm_assemble}"
    DEPENDS "${source}" "${VELM_LIST}" "${_velm_assemble}"
    COMMENT "Assembling ${source}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${output}")
endfunction()
