# SPDX-License-Identifier: MIT
# Release builds are hardened as Debian 12 builds its packages: the flags are those of
# DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags, less its debugging, optimisation and
# path-mapping flags, which the build type and the package already decide. The package check
# (testing/package/check_package.sh) confirms them with hardening-check.

# Position-independent executables, so that the loader can place them at a random address.
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

set(harnox_release $<CONFIG:Release>)
add_compile_options(
    "$<${harnox_release}:-fstack-protector-strong>"
    "$<${harnox_release}:-Wformat;-Werror=format-security>")
# _FORTIFY_SOURCE needs optimisation, which only the release build type is sure to have.
add_compile_definitions("$<${harnox_release}:_FORTIFY_SOURCE=2>")
# Full RELRO: the relocations are resolved at start and then made read-only.
add_link_options("$<${harnox_release}:LINKER:-z,relro,-z,now>")
# hardening-check cannot always tell from a binary that it was compiled with the stack protector
# and _FORTIFY_SOURCE; the package check then reads the compile commands instead.
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
