#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Measures the real program on an X server (Xvfb) whose windows openbox manages, as on a user's
# desktop: the time from a press to the 100% caption, for the first press and for the later ones
# apart, its resident memory at idle, its peak during runs, and its resident memory after the
# first press and after many. Run by hand from the project folder after a build:
#   tools/measure-window.sh [build/bin/harnox] [presses]
set -euo pipefail
if [ -z "${HARNOX_MEASURE_ON_X:-}" ]; then
    HARNOX_MEASURE_ON_X=1 exec "$(dirname "$0")/../timing/on-x-server.sh" "$0" "$@"
fi
harnox=${1:-build/bin/harnox}
presses=${2:-100}
source "$(dirname "$0")/../testing/e2e/expectedtexts.sh"
export LC_ALL=C.UTF-8
load_expected_texts "$(dirname "$harnox")/../expected-texts"
DONE=$(progress_caption 100)
readonly DONE

work=$(mktemp -d)
pid= spy= stamper=
trap 'for p in $pid $spy $stamper; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

"$harnox" >/dev/null 2>&1 &
pid=$!
until window=$(xdotool search --onlyvisible --name "^${text[WindowTitle]}\$" 2>/dev/null | head -1) && [ -n "$window" ]; do
    sleep 0.05
done
sleep 1  # let the first paint settle before reading the idle figure
kib() { awk -v key="$1:" '$1 == key {print $2}' "/proc/$pid/status"; }
now_us() { echo "${EPOCHREALTIME/./}"; }

# Every change of the caption as it reaches the X server's clients, stamped on arrival. A run
# now takes a few hundredths of a second, less than asking for the caption over and over can
# resolve.
mkfifo "$work/changes"
stdbuf -oL xprop -id "$window" -spy _NET_WM_NAME >"$work/changes" &
spy=$!
while IFS= read -r line; do echo "${EPOCHREALTIME/./} $line"; done <"$work/changes" >"$work/captions" &
stamper=$!

# Presses the button and prints two figures in milliseconds: from the key to the caption's
# reading 100% again, and from the run's first caption (0%) to that. The first includes starting
# xdotool and the key's way to the program; the second is the run alone, but for its first point.
time_press() {
    local begin
    begin=$(now_us)
    xdotool key Return
    local times=
    until [ -n "$times" ]; do
        sleep 0.005
        times=$(awk -v begin="$begin" -v done="$DONE" '
            $1 < begin { next }
            index($0, "\"" done "\"") { if (started) { print $1 - begin, $1 - started; exit } next }
            !started { started = $1 }' "$work/captions")
    done
    read -r total run <<<"$times"
    echo "$((total / 1000)) $((run / 1000))"
}

idle_rss=$(kib VmRSS)
idle_anon=$(kib RssAnon)
xdotool windowfocus --sync "$window"

read -r first_ms first_run_ms <<<"$(time_press)"
sleep 0.5
after_first=$(kib VmRSS)
first_anon=$(kib RssAnon)
peak_first=$(kib VmHWM)

later=() later_runs=()
for _ in $(seq 2 "$presses"); do
    read -r total run <<<"$(time_press)"
    later+=("$total")
    later_runs+=("$run")
done
sleep 0.5
after_all=$(kib VmRSS)
all_anon=$(kib RssAnon)
peak_all=$(kib VmHWM)
# The median, fastest and slowest of the figures given.
spread() {
    printf '%s\n' "${@:-0}" | sort -n |
        awk '{v[NR]=$1} END {printf "median %d ms, fastest %d ms, slowest %d ms", v[int((NR+1)/2)], v[1], v[NR]}'
}

echo "press to 100% caption, first press:    ${first_ms} ms"
echo "press to 100% caption, later presses:  $(spread "${later[@]}") (${#later[@]} presses)"
echo "0% to 100% caption, first press:       ${first_run_ms} ms"
echo "0% to 100% caption, later presses:     $(spread "${later_runs[@]}")"
echo "resident at idle:                      ${idle_rss} KiB"
echo "peak during the first run:             ${peak_first} KiB (+$((peak_first - idle_rss)) KiB over idle)"
echo "resident after the first press:        ${after_first} KiB"
echo "resident after ${presses} presses:             ${after_all} KiB ($((after_all - after_first)) KiB from the first)"
echo "peak over all presses:                 ${peak_all} KiB"
echo "private (anonymous) resident memory:   ${idle_anon} KiB at idle, ${first_anon} KiB after the first press (+$((first_anon - idle_anon)) KiB), ${all_anon} KiB after ${presses} ($((all_anon - first_anon)) KiB from the first)"
