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
if(HARNOX_HAVE_M32)
  harnox_add_other_kind(linux-i386)
else()
  message(STATUS "No 32-bit Linux build: g++ -m32 cannot build and link (install g++-multilib)")
endif()

foreach(arch IN ITEMS x86_64 i686)
  find_program(HARNOX_MINGW_${arch} ${arch}-w64-mingw32-g++-posix)
  if(HARNOX_MINGW_${arch})
    harnox_add_other_kind(windows-${arch})
  else()
    string(REPLACE "_" "-" arch_package ${arch})
    message(STATUS "No ${arch} DLLs: ${arch}-w64-mingw32-g++-posix is missing "
                   "(install g++-mingw-w64-${arch_package}-posix)")
  endif()
endforeach()
