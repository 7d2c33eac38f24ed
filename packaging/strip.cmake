# SPDX-License-Identifier: MIT
# Run by cpack on the staged installation: strips every ELF file as Debian's dh_strip does,
# dropping the symbols and the compiler's .comment and .note sections.
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(file IN LISTS staged)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  if(file MATCHES "\\.so$")
    set(strip_symbols --strip-unneeded)
  else()
    set(strip_symbols)
  endif()
  execute_process(
    COMMAND "${CPACK_HARNOX_STRIP}" --remove-section=.comment --remove-section=.note
            ${strip_symbols} "${file}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "could not strip ${file}")
  endif()
endforeach()
