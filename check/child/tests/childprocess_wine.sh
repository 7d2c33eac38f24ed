#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows child layer's table (childprocess_win32_test.exe, over harnox-child-fixture.exe
# beside it) under wine64, in a prefix of its own in the work folder, made on first use and kept.
# Wine's server is stopped at the end, so that nothing is left running; its folder and every
# temporary file stay in the work folder.
#   childprocess_wine.sh TESTS-FOLDER WORK-FOLDER
set -euo pipefail
tests=$(realpath "$1")
mkdir -p "$2/tmp"
work=$(realpath "$2")
loader=/usr/lib/wine/wine64 wineserver=/usr/lib/wine/wineserver
[ -x "$loader" ] || { echo "$loader is missing: install wine64" >&2; exit 2; }
export WINEPREFIX=$work/prefix WINEDEBUG=-all TMPDIR=$work/tmp
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
trap '"$wineserver" -k 2>/dev/null || true' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "Making wine's prefix in $WINEPREFIX"
    "$loader" wineboot -i >"$work/wineboot.log" 2>&1
    "$wineserver" -w
fi
"$loader" "$tests/childprocess_win32_test.exe"
