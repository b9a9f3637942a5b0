# Installs the Vim files as a package, pack/velm-toolchain/start/velm, under a folder that Vim
# reads when a user starts it, so that the file type, syntax, ftplugin and compiler load without
# a line of configuration. The folder, for the prefix in use now:
#   - VELM_VIMFILES, when it is set (cmake -DVELM_VIMFILES=...);
#   - /usr/share/vim/vimfiles for /usr (the Debian package), where distributions' Vim looks;
#   - otherwise the first folder of the installed Vim's 'packpath' under the prefix, else, for a
#     prefix in the home folder, the first one there (~/.vim), else the system-wide $VIM/vimfiles:
#     Debian's Vim reads nothing under /usr/local;
#   - without a Vim to ask, PREFIX/share/vim/vimfiles.
#   The caller sets VELM_SOURCE_DIR, VELM_STAGE (a scratch folder) and VELM_VIMFILES.
function(velm_vim_folder out)
  set(prefix "${CMAKE_INSTALL_PREFIX}")
  if(VELM_VIMFILES)
    set(${out} "${VELM_VIMFILES}" PARENT_SCOPE)
    return()
  elseif(prefix STREQUAL "/usr")
    set(${out} /usr/share/vim/vimfiles PARENT_SCOPE)
    return()
  endif()
  set(${out} "${prefix}/share/vim/vimfiles" PARENT_SCOPE)
  find_program(vim vim)
  if(NOT vim)
    return()
  endif()
  # Vim as a user without a vimrc starts it, from an empty home folder.
  file(MAKE_DIRECTORY "${VELM_STAGE}/home")
  file(REMOVE "${VELM_STAGE}/packpath")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "HOME=${VELM_STAGE}/home" "${vim}" -es -i NONE
                          -c "call writefile(split(&packpath, ',') + [$VIM . '/vimfiles'], '${VELM_STAGE}/packpath')" -c "qa!"
                  INPUT_FILE /dev/null OUTPUT_QUIET ERROR_QUIET TIMEOUT 20)
  if(NOT EXISTS "${VELM_STAGE}/packpath")
    return()
  endif()
  file(STRINGS "${VELM_STAGE}/packpath" folders)
  list(POP_BACK folders system)
  set(home "$ENV{HOME}")
  string(FIND "${prefix}/" "${home}/" at)
  set(unders "${prefix}")
  if(home AND at EQUAL 0)
    list(APPEND unders "${home}")
  endif()
  foreach(under ${unders})
    foreach(folder ${folders})
      string(REPLACE "${VELM_STAGE}/home" "${home}" folder "${folder}")
      string(FIND "${folder}" "${under}/" at)
      if(at EQUAL 0 AND NOT folder MATCHES "/after$")
        set(${out} "${folder}" PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endforeach()
  set(${out} "${system}" PARENT_SCOPE)
endfunction()

velm_vim_folder(folder)
foreach(part ftdetect ftplugin syntax compiler)
  file(INSTALL DESTINATION "${folder}/pack/velm-toolchain/start/velm/${part}" TYPE FILE
       FILES "${VELM_SOURCE_DIR}/editors/vim/${part}/velm.vim")
endforeach()
