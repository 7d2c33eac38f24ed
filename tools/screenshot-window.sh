#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Screenshots of the real window as users' desktops show it: in an Xvfb of its own whose windows
# openbox manages, at the scales 1, 1.25, 1.5 and 2, and as on GNOME, with GTK's font at 10, 11,
# 12 and 14 pt (through Qt's GTK platform theme, qt6-gtk-platformtheme). For each, the window
# with its frame before a press and after a healthy run, as NAME-before.png and NAME-after.png.
# Run by hand from the project folder after a build:
#   tools/screenshot-window.sh [build/bin/harnox] [OUT-DIR]
set -euo pipefail
harnox=$(realpath "${1:-build/bin/harnox}")
out=${2:-screenshots}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../testing/e2e/expectedtexts.sh"
export LC_ALL=C.UTF-8
load_expected_texts "$(dirname "$harnox")/../expected-texts"
DONE=$(progress_caption 100)
readonly DONE
mkdir -p "$out"
work=$(mktemp -d)
wm= pid=
stop_everything() {
    set +e
    for p in $pid $wm; do
        kill "$p" 2>/dev/null
        wait "$p" 2>/dev/null
    done
    pid= wm=
    stop_xvfb
    rm -rf "$work"
}
trap stop_everything EXIT
xvfb_screen=2048x1200x24
xvfb_framebuffer_dir=$work
source "$here/../testing/e2e/xserver.sh"

caption_of() {
    xprop -id "$1" _NET_WM_NAME 2>/dev/null | sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p'
}

# The window and its frame, from the screen as Xvfb keeps it.
grab() {  # window, file
    local frame left right top bottom geometry x y width height
    frame=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.* = //p' | tr -d ' ' || true)
    IFS=, read -r left right top bottom <<<"${frame:-0,0,0,0}"
    geometry=$(xwininfo -id "$1")
    x=$(awk '/Absolute upper-left X/ {print $NF}' <<<"$geometry")
    y=$(awk '/Absolute upper-left Y/ {print $NF}' <<<"$geometry")
    width=$(awk '/Width:/ {print $NF}' <<<"$geometry")
    height=$(awk '/Height:/ {print $NF}' <<<"$geometry")
    python3 "$here/xwd-to-png.py" "$work/Xvfb_screen0" "$2" $((x - left)) $((y - top)) \
        $((width + left + right)) $((height + top + bottom))
}

shoot() {  # name, environment...
    local name=$1 window=
    shift
    start_xvfb
    start_openbox
    env XDG_RUNTIME_DIR="$work/runtime" "$@" "$harnox" >"$work/$name.log" 2>&1 &
    pid=$!
    for _ in $(seq 100); do
        window=$(xdotool search --onlyvisible --name "^${text[WindowTitle]}\$" 2>/dev/null | head -1 ||
            true)
        [ -n "$window" ] && break
        sleep 0.1
    done
    sleep 1
    grab "$window" "$out/$name-before.png"
    xdotool windowfocus --sync "$window" key Return
    for _ in $(seq 100); do
        [ "$(caption_of "$window")" = "$DONE" ] && break
        sleep 0.1
    done
    sleep 0.5
    grab "$window" "$out/$name-after.png"
    echo "$name: $out/$name-before.png, $out/$name-after.png"
    kill "$pid" "$wm"
    wait "$pid" "$wm" 2>/dev/null || true
    pid= wm=
    stop_xvfb
}

mkdir -m 700 "$work/runtime"
for scale in 1 1.25 1.5 2; do
    shoot "scale-$scale" QT_SCALE_FACTOR=$scale
done
for points in 10 11 12 14; do
    mkdir -p "$work/gtk-$points/gtk-3.0"
    printf '[Settings]\ngtk-font-name=Noto Sans CJK JP %s\n' "$points" \
        >"$work/gtk-$points/gtk-3.0/settings.ini"
    shoot "gnome-${points}pt" XDG_CURRENT_DESKTOP=GNOME QT_QPA_PLATFORMTHEME=gtk3 \
        XDG_CONFIG_HOME="$work/gtk-$points"
done
