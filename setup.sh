#!/usr/bin/env bash
# Installs what Harnox needs on Debian 12, builds it, and then opens the window (run), runs
# every test (test), or makes the .deb and .tar.gz packages (package). Safe to run again: it
# installs only what is missing.
#
# test runs, in order: every test in the normal build; the block library's and the binding's
# tests under valgrind (ctest -T memcheck); every test again built with AddressSanitizer and
# UndefinedBehaviorSanitizer; and the block library's fuzzer for HARNOX_FUZZ_SECONDS (30).
set -euo pipefail

mode=${1:-run}
here=$(cd "$(dirname "$0")" && pwd)
build="$here/build"
sanitize_build="$here/build-sanitize"
fuzz_build="$here/build-fuzz"
package_build="$here/build-package"

run_packages=(g++ cmake make qt6-base-dev libgl-dev fonts-noto-cjk)
test_packages=(libgtest-dev libbenchmark-dev clang-format valgrind xvfb xauth xdotool x11-utils xclip libx11-dev
    at-spi2-core dbus-daemon python3-pyatspi clang libclang-rt-dev desktop-file-utils)
package_packages=(dpkg-dev file)

install_missing() {
    local missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$' ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}

stage() {
    printf '\n=== %s\n' "$1"
}

jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 2 ] && jobs=2

case "$mode" in
    run)
        install_missing "${run_packages[@]}"
        cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DHARNOX_BUILD_TESTS=OFF \
            -DHARNOX_BUILD_BENCHMARK=OFF
        cmake --build "$build" --target harnox -j "$jobs"
        exec "$build/bin/harnox"
        ;;
    test)
        install_missing "${run_packages[@]}" "${test_packages[@]}"
        stage "Every test"
        cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DHARNOX_BUILD_TESTS=ON \
            -DHARNOX_BUILD_BENCHMARK=ON -DHARNOX_WARNINGS_AS_ERRORS=ON
        cmake --build "$build" -j "$jobs"
        (cd "$build" && ctest --output-on-failure -j "$jobs")

        stage "The block library's and the binding's tests under valgrind"
        (cd "$build" && ctest -T memcheck -L memcheck --output-on-failure -j "$jobs")

        stage "Every test with AddressSanitizer and UndefinedBehaviorSanitizer"
        cmake -S "$here" -B "$sanitize_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DHARNOX_BUILD_TESTS=ON -DHARNOX_BUILD_BENCHMARK=OFF -DHARNOX_WARNINGS_AS_ERRORS=ON \
            -DHARNOX_SANITIZE=ON
        cmake --build "$sanitize_build" -j "$jobs"
        (cd "$sanitize_build" && ctest --output-on-failure -j "$jobs")

        stage "The block library under libFuzzer for ${HARNOX_FUZZ_SECONDS:-30} seconds"
        cmake -S "$here" -B "$fuzz_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DHARNOX_FUZZ=ON \
            -DHARNOX_FUZZ_SECONDS="${HARNOX_FUZZ_SECONDS:-30}" -DHARNOX_BUILD_TESTS=OFF \
            -DHARNOX_BUILD_BENCHMARK=OFF -DHARNOX_WARNINGS_AS_ERRORS=ON
        cmake --build "$fuzz_build" --target fuzz_kibrando
        ;;
    package)
        install_missing "${run_packages[@]}" "${package_packages[@]}"
        cmake -S "$here" -B "$package_build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
            -DHARNOX_BUILD_TESTS=OFF -DHARNOX_BUILD_BENCHMARK=OFF
        cmake --build "$package_build" -j "$jobs"
        (cd "$package_build" && cpack)
        ;;
    *)
        echo "usage: $0 run|test|package" >&2
        exit 2
        ;;
esac
