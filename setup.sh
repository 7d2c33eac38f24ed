#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what Harnox needs on Debian 12 and then opens the window (run), adds the other kinds of
# library to that build (other-kinds), runs every stage of the tests (test), or makes the .deb and
# .tar.gz packages (package). Safe to run again: it
# installs only what is missing. Each build is a workflow of CMakePresets.json, in a folder of
# its own, so the modes never reconfigure each other's builds.
#
# test runs each stage below, one after another, and ends with one line per stage, with the
# figure that the stage's tests print but ctest hides when they pass, and one line that sums
# them up; a stage that fails does not keep the later ones from running.
set -euo pipefail

mode=${1:-run}
# Builds and tests use every core, unless the caller says otherwise.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"

run_packages=(g++ cmake make qt6-base-dev nlohmann-json3-dev libpugixml-dev libgl-dev fonts-noto-cjk qt6-translations-l10n)
# openbox manages the windows of the measurements and screenshots (harnox_bench,
# tools/measure-window.sh, tools/screenshot-window.sh); Qt's GTK theme gives the screenshots
# GNOME's font.
test_packages=(libgtest-dev libbenchmark-dev clang-format valgrind xvfb xauth xdotool x11-utils xclip
    libx11-dev at-spi2-core dbus-daemon python3-pyatspi clang libclang-rt-dev desktop-file-utils
    weston xwayland qt6-wayland electric-fence openbox qt6-gtk-platformtheme hyperfine)
# What checks the other kinds of library: 32-bit Linux (-m32) and Windows DLLs for x86-64 and i686,
# run under wine. wine32 is an i386 package, so the i386 architecture is added first.
other_kind_packages=(g++-multilib g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64 wine32:i386)
# The package carries the Windows runners, built with mingw-w64, and is checked in a fresh root;
# locales makes the Japanese locale that its manual pages are read in.
package_packages=(dpkg-dev file lintian devscripts help2man appstream man-db desktop-file-utils
    locales g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix debootstrap)

# Each stage: its workflow preset and what it does.
test_stages=(test memcheck sanitize fuzz package windows)
declare -A stage_titles=(
    [test]="Every test, warnings as errors"
    [memcheck]="The block library's and the binding's tests under valgrind"
    [sanitize]="Every test with AddressSanitizer and UndefinedBehaviorSanitizer"
    [fuzz]="The block library under libFuzzer for ${HARNOX_FUZZ_SECONDS:-30} seconds"
    [package]="The .deb: built, checked by lintian, unpacked, installed with wine into a fresh root"
    [windows]="harnox.exe for x86-64 and i686, its table under wine, its zips"
)

# Each stage's build folder, and the line of its tests' output that the summary shows: the
# package check's verdict and the fuzzer's count of calls.
declare -A stage_folders=([test]=build [memcheck]=build [sanitize]=build-sanitize [fuzz]=build-fuzz
    [package]=build-package [windows]=build-windows)
declare -A stage_figures=([fuzz]='^kibrando_fuzz: .* calls checked' [package]='^package: '
    [windows]='checks (passed|failed)$')

install_missing() {
    local missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$' ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    as_root apt-get update
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}

# Runs a command as root: directly when this is root, else with sudo, which a minimal Debian has
# not.
as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null; then
        sudo "$@"
    else
        echo "Installing packages needs root: run $0 as root, or install sudo." >&2
        exit 1
    fi
}

# Adds i386 to dpkg's foreign architectures, once, so that apt can see wine32:i386. It must come
# before the apt-get update that install_missing runs.
add_i386_architecture() {
    dpkg --print-foreign-architectures | grep -qx i386 && return 0
    echo "Adding the i386 architecture for wine32"
    as_root dpkg --add-architecture i386
}

# Where a stage's tests' full output is kept. ctest writes it to LastTest.log in the build folder,
# which the next stage in the same folder (memcheck after test) would overwrite: each stage's is
# kept under a name of its own as soon as the stage ends.
stage_log() {  # stage
    printf '%s/Testing/Temporary/LastTest-%s.log' "${stage_folders[$1]}" "$1"
}

keep_stage_log() {  # stage
    local folder=${stage_folders[$1]}/Testing/Temporary
    [ -f "$folder/LastTest.log" ] && cp "$folder/LastTest.log" "$(stage_log "$1")"
    return 0
}

# The stage's figure, as ": LINE", from the full output of its tests; nothing when the stage has
# none or its tests did not run.
stage_figure() {  # stage
    local pattern=${stage_figures[$1]:-}
    local log
    log=$(stage_log "$1")
    [ -n "$pattern" ] && [ -f "$log" ] || return 0
    local line
    line=$(grep -E -m1 "$pattern" "$log" || true)
    [ -z "$line" ] || printf ': %s' "$line"
}

# Runs every stage, whatever became of the ones before it, and sums them up in the plain form
# "N passed, N failed" as the last line. Exits non-zero when any stage failed.
run_test_stages() {
    local passed=0 failed=0 stage status
    local results=()
    for stage in "${test_stages[@]}"; do
        printf '\n=== Stage %s: %s\n' "$stage" "${stage_titles[$stage]}"
        status=0
        # A log or figure from an earlier run must not pass for this one's.
        rm -f "${stage_folders[$stage]}/Testing/Temporary/LastTest.log" "$(stage_log "$stage")"
        cmake --workflow --preset "$stage" || status=$?
        keep_stage_log "$stage"
        if [ "$status" -eq 0 ]; then
            passed=$((passed + 1))
            results+=("$stage passed$(stage_figure "$stage")")
        else
            failed=$((failed + 1))
            results+=("$stage FAILED (cmake --workflow --preset $stage exited with $status)$(stage_figure "$stage")")
        fi
    done
    printf '\n=== Result\n'
    printf '%s\n' "${results[@]}"
    echo "stages: $passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}

case "$mode" in
    run)
        install_missing "${run_packages[@]}"
        cmake --workflow --preset run
        exec "$here/build-run/bin/harnox"
        ;;
    other-kinds)
        # The build of run, with the runners for 32-bit Linux libraries and DLLs, and wine.
        add_i386_architecture
        install_missing "${run_packages[@]}" "${other_kind_packages[@]}"
        cmake --preset run -DHARNOX_OTHER_KINDS=ON
        cmake --build --preset run --target harnox-check other_kinds
        ;;
    test)
        add_i386_architecture
        install_missing "${run_packages[@]}" "${test_packages[@]}" "${package_packages[@]}" \
            "${other_kind_packages[@]}"
        run_test_stages
        ;;
    package)
        install_missing "${run_packages[@]}" "${package_packages[@]}"
        cmake --workflow --preset package
        ;;
    *)
        echo "usage: $0 run|other-kinds|test|package" >&2
        exit 2
        ;;
esac
