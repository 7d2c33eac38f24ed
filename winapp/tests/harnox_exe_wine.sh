#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# harnox.exe's table under wine, on Xvfb with openbox managing its windows: harnox-driver.exe
# (built with it) starts the real program over each block library of the table and works it
# through Win32 itself; then one more run is left on screen, and the window with its frame is
# saved as WORK/harnox-exe-after-run.png.
#   harnox_exe_wine.sh x86_64|i686 KIND-FOLDER WORK-FOLDER
# The wine prefix is WORK/prefix, made on first use and kept: never the user's. Wine runs as a
# Japanese Windows would be set (LANG=ja_JP.UTF-8), where the system's message font shows the
# Japanese texts; under its default locale that font shows them as boxes.
set -euo pipefail
arch=$1 kind=$(realpath "$2") work=$3
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
work=$(realpath "$work")
case $arch in
    x86_64) loader=/usr/lib/wine/wine64 ;;
    i686) loader=/usr/lib/wine/wine ;;
    *) echo "unknown ARCH $arch" >&2; exit 2 ;;
esac
[ -x "$loader" ] || { echo "$loader is missing: install wine64 (and wine32:i386 for i686)" >&2; exit 2; }
wineserver=/usr/lib/wine/wineserver
# openbox keeps its log under XDG_CACHE_HOME, and wine's server its folder under TMPDIR (set
# below, once the display is claimed where every test claims one): both in the work folder, so
# that the test leaves nothing outside it.
mkdir -p "$work/tmp" "$work/cache"
export XDG_CACHE_HOME=$work/cache
export WINEPREFIX=$work/prefix WINEDEBUG=-all LANG=ja_JP.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset LC_ALL LC_MESSAGES LC_CTYPE
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

wm=
finish() {
    set +e
    "$wineserver" -k 2>/dev/null
    [ -n "$wm" ] && { kill "$wm" 2>/dev/null; wait "$wm" 2>/dev/null; }
    stop_xvfb
}
trap finish EXIT
mkdir -p "$work/screen"
xvfb_framebuffer_dir=$work/screen
source "$here/../../testing/e2e/xserver.sh"
start_xvfb
export TMPDIR=$work/tmp
start_openbox

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "Making wine's prefix in $WINEPREFIX"
    "$loader" wineboot -i >"$work/wineboot.log" 2>&1
    "$wineserver" -w
fi

rm -rf "$work/table"
status=0
# Into a file, not a pipe: the window left open keeps what it inherited open.
"$loader" "$kind/harnox-driver.exe" --kind "$(windows_path "$kind")" \
    --work "$(windows_path "$work/table")" --leave-open >"$work/driver.log" 2>&1 || status=$?
cat "$work/driver.log"

# The window left open after a healthy run, with its frame, from the screen as Xvfb keeps it.
if grep -q '^left open' "$work/driver.log"; then
    window=
    for _ in $(seq 50); do
        window=$(xdotool search --onlyvisible --name 'ノルトバラン|5MB' 2>/dev/null | head -1 || true)
        [ -n "$window" ] && break
        sleep 0.1
    done
    if [ -n "$window" ]; then
        sleep 0.5
        frame=$(xprop -id "$window" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.* = //p' | tr -d ' ')
        IFS=, read -r left right top bottom <<<"${frame:-0,0,0,0}"
        geometry=$(xwininfo -id "$window")
        x=$(awk '/Absolute upper-left X/ {print $NF}' <<<"$geometry")
        y=$(awk '/Absolute upper-left Y/ {print $NF}' <<<"$geometry")
        width=$(awk '/Width:/ {print $NF}' <<<"$geometry")
        height=$(awk '/Height:/ {print $NF}' <<<"$geometry")
        python3 "$here/../../tools/xwd-to-png.py" "$work/screen/Xvfb_screen0" \
            "$work/harnox-exe-after-run.png" $((x - left)) $((y - top)) \
            $((width + left + right)) $((height + top + bottom))
        echo "screenshot: $work/harnox-exe-after-run.png"
    else
        echo "not ok: no window left open to take a screenshot of"
        status=1
    fi
fi
exit "$status"
