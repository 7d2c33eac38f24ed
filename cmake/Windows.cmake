# SPDX-License-Identifier: MIT
# harnox.exe for Windows: built by kinds/ for each Windows kind (see OtherKinds.cmake), beside
# that kind's KIBRANDO.dll and fault DLLs; here its zips and its tests. Each zip holds harnox.exe,
# our KIBRANDO.dll of the same kind and a short README, in a folder of the zip's name.
if(NOT HARNOX_OTHER_KINDS)
  message(FATAL_ERROR "HARNOX_WINDOWS needs HARNOX_OTHER_KINDS, which cross-builds harnox.exe")
endif()

# Made afresh at every build, which takes a moment: the DLLs and harnox.exe come from the kinds'
# own builds, which this build cannot see into.
add_custom_target(windows_zips ALL)
foreach(arch IN ITEMS x86_64 i686)
  if(NOT TARGET other_kind_windows-${arch})
    message(FATAL_ERROR "HARNOX_WINDOWS: no ${arch} build (install g++-mingw-w64-*-posix)")
  endif()
  set(kind_dir ${HARNOX_OTHER_KINDS_DIR}/windows-${arch})
  set(name harnox-${PROJECT_VERSION}-windows-${arch})
  set(stage ${CMAKE_BINARY_DIR}/windows-zips/${name})
  set(zip ${CMAKE_BINARY_DIR}/${name}.zip)
  add_custom_target(windows_zip_${arch}
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}
      COMMAND ${CMAKE_COMMAND} -E copy ${kind_dir}/harnox.exe ${kind_dir}/KIBRANDO.dll ${stage}
      COMMAND maketexts ${HARNOX_TEXTS_TABLE}
              --fill ${PROJECT_SOURCE_DIR}/winapp/README.windows.txt ${stage}/README.txt
      COMMAND ${CMAKE_COMMAND} -E rm -f ${zip}
      COMMAND ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip ${name}
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/windows-zips
      COMMENT "Making ${name}.zip")
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/windows-zips)
  add_dependencies(windows_zip_${arch} other_kind_windows-${arch} maketexts)
  add_dependencies(windows_zips windows_zip_${arch})
endforeach()

if(NOT HARNOX_BUILD_TESTS)
  return()
endif()

# Both builds, read from their files: statically linked, a GUI program with its manifest.
foreach(arch IN ITEMS x86_64 i686)
  add_test(NAME harnox_exe_files_${arch}
           COMMAND ${PROJECT_SOURCE_DIR}/winapp/tests/inspect_exe.sh ${arch}
                   ${HARNOX_OTHER_KINDS_DIR}/windows-${arch}/harnox.exe
                   ${CMAKE_BINARY_DIR}/harnox-${PROJECT_VERSION}-windows-${arch}.zip)
endforeach()

# The x86-64 build's table under wine64 on Xvfb, in a prefix of its own in this build folder, and
# a screenshot of the window after a run (harnox-exe-after-run.png). The i686 build cannot run on
# a kernel without 32-bit support; where it can, the same script runs it (ARCH i686).
add_test(NAME harnox_exe_table_x86_64
         COMMAND ${PROJECT_SOURCE_DIR}/winapp/tests/harnox_exe_wine.sh x86_64
                 ${HARNOX_OTHER_KINDS_DIR}/windows-x86_64 ${CMAKE_BINARY_DIR}/wine-test)
set_tests_properties(harnox_exe_table_x86_64 PROPERTIES TIMEOUT 600)

# The child layer that harnox-check.exe runs its runners through, over a table of children that
# cannot start, exit, crash, hang, flood their output and leave processes behind, under wine64.
add_test(NAME childprocess_win32_x86_64
         COMMAND ${PROJECT_SOURCE_DIR}/check/child/tests/childprocess_wine.sh
                 ${HARNOX_OTHER_KINDS_DIR}/windows-x86_64/tests ${CMAKE_BINARY_DIR}/child-wine-test)
set_tests_properties(childprocess_win32_x86_64 PROPERTIES TIMEOUT 300)
