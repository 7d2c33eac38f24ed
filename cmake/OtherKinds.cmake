# SPDX-License-Identifier: MIT
# The other kinds of library: kinds/ built once per kind with its own toolchain, as a project of
# its own, since one CMake build has one compiler. Each goes in HARNOX_OTHER_KINDS_DIR/KIND (see
# kinds/CMakeLists.txt); the target other_kinds builds them all. A kind whose compiler is missing
# is left out, with a message.
include(ExternalProject)
include(CheckCXXSourceCompiles)

set(HARNOX_OTHER_KINDS_DIR ${CMAKE_BINARY_DIR}/other-kinds CACHE INTERNAL "")
add_custom_target(other_kinds)
# The kinds built, for the tests to cover exactly those.
set_property(GLOBAL PROPERTY HARNOX_OTHER_KINDS_BUILT "")

# harnox_add_other_kind(KIND [CMAKE_ARGUMENTS...])
function(harnox_add_other_kind kind)
  ExternalProject_Add(other_kind_${kind}
      SOURCE_DIR ${PROJECT_SOURCE_DIR}/kinds
      BINARY_DIR ${HARNOX_OTHER_KINDS_DIR}/${kind}-build
      CMAKE_ARGS
          -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/kinds/toolchains/${kind}.cmake
          -DCMAKE_BUILD_TYPE=Release
          -DHARNOX_SOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DHARNOX_OUTPUT_DIR=${HARNOX_OTHER_KINDS_DIR}/${kind}
          -DHARNOX_TEXTS_DIR=${HARNOX_TEXTS_DIR}
          -DCMAKE_COMPILE_WARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR}
          -DHARNOX_VERSION=${PROJECT_VERSION}
          ${ARGN}
      BUILD_ALWAYS ON
      DEPENDS texts_headers
      INSTALL_COMMAND "")
  add_dependencies(other_kinds other_kind_${kind})
  set_property(GLOBAL APPEND PROPERTY HARNOX_OTHER_KINDS_BUILT ${kind})
endfunction()

set(CMAKE_REQUIRED_FLAGS -m32)
set(CMAKE_REQUIRED_LINK_OPTIONS -m32)
check_cxx_source_compiles("#include <string>\nint main() { return std::string().size(); }"
                          HARNOX_HAVE_M32)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
# electric-fence for 32-bit processes, which guards the blocks of a 32-bit Linux library. Debian's
# i386 package installs to the same place as the build machine's own, so that only one of them
# can be installed: the library is taken out of the i386 package instead, into the build folder,
# once. Without it the guard of a 32-bit library is said not to be checked.
set(HARNOX_I386_ELECTRIC_FENCE "" CACHE FILEPATH
    "electric-fence's i386 library; empty: taken out of Debian's electric-fence:i386")
function(harnox_i386_electric_fence result)
  set(${result} "" PARENT_SCOPE)
  if(HARNOX_I386_ELECTRIC_FENCE)
    if(EXISTS ${HARNOX_I386_ELECTRIC_FENCE})
      set(${result} ${HARNOX_I386_ELECTRIC_FENCE} PARENT_SCOPE)
    else()
      message(STATUS "No guard for 32-bit Linux libraries: HARNOX_I386_ELECTRIC_FENCE names "
                     "${HARNOX_I386_ELECTRIC_FENCE}, which is not there")
    endif()
    return()
  endif()
  set(folder ${HARNOX_OTHER_KINDS_DIR}/electric-fence-i386)
  set(library ${folder}/usr/lib/libefence.so.0.0)
  if(NOT EXISTS ${library})
    find_program(HARNOX_APT_GET apt-get)
    find_program(HARNOX_DPKG_DEB dpkg-deb)
    if(HARNOX_APT_GET AND HARNOX_DPKG_DEB)
      message(STATUS "Downloading electric-fence:i386 into ${folder}")
      file(REMOVE_RECURSE ${folder})
      file(MAKE_DIRECTORY ${folder})
      # Once, and bounded, so that a machine without a network waits a minute at most.
      execute_process(COMMAND ${HARNOX_APT_GET} -o Acquire::Retries=0 download electric-fence:i386
                      WORKING_DIRECTORY ${folder} TIMEOUT 60 RESULT_VARIABLE downloaded
                      OUTPUT_QUIET ERROR_QUIET)
      file(GLOB package ${folder}/electric-fence_*_i386.deb)
      if(downloaded EQUAL 0 AND package)
        execute_process(COMMAND ${HARNOX_DPKG_DEB} -x ${package} ${folder})
      endif()
    endif()
  endif()
  if(EXISTS ${library})
    set(${result} ${library} PARENT_SCOPE)
  else()
    message(STATUS "No guard for 32-bit Linux libraries: apt-get could not download "
                   "electric-fence:i386 (add the i386 architecture and run apt-get update), "
                   "or set HARNOX_I386_ELECTRIC_FENCE")
  endif()
endfunction()

# The 32-bit Linux kind serves harnox-check alone.
if(HARNOX_LINUX_PROGRAMS AND HARNOX_HAVE_M32)
  # Also tells the tests whether a 32-bit library's guard is checked.
  harnox_i386_electric_fence(HARNOX_I386_ELECTRIC_FENCE_FILE)
  harnox_add_other_kind(linux-i386 -DHARNOX_ELECTRIC_FENCE_FILE=${HARNOX_I386_ELECTRIC_FENCE_FILE})
elseif(HARNOX_LINUX_PROGRAMS)
  message(STATUS "No 32-bit Linux build: g++ -m32 cannot build and link (install g++-multilib)")
endif()

# The Windows runners are installed with the programs, for the DLLs the user has and the wine
# the user installed: under libexec/harnox, a folder for each kind, as harnox-check looks for
# them. Not executable on Linux: wine's loader reads them as files. The 32-bit Linux runner is
# not: it is an i386 program, which a package for amd64 cannot carry under Debian's rules (it
# would need a package of its own for i386, installed through multiarch).
foreach(arch IN ITEMS x86_64 i686)
  find_program(HARNOX_MINGW_${arch} ${arch}-w64-mingw32-g++-posix)
  if(HARNOX_MINGW_${arch})
    # With HARNOX_WINDOWS, harnox.exe too (winapp/).
    harnox_add_other_kind(windows-${arch} -DHARNOX_WINDOWS_APP=${HARNOX_WINDOWS})
    set(runners ${HARNOX_OTHER_KINDS_DIR}/windows-${arch}/harnox-test-runner.exe)
    if(arch STREQUAL "i686")
      list(APPEND runners ${HARNOX_OTHER_KINDS_DIR}/windows-${arch}/harnox-test-runner-stdcall.exe)
    endif()
    install(FILES ${runners} DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/harnox/windows-${arch})
  else()
    string(REPLACE "_" "-" arch_package ${arch})
    message(STATUS "No ${arch} DLLs: ${arch}-w64-mingw32-g++-posix is missing "
                   "(install g++-mingw-w64-${arch_package}-posix)")
  endif()
endforeach()
