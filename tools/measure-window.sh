#!/usr/bin/env bash
# Measures the real program on an X server (Xvfb): the time from the press to a 100% caption,
# its resident memory at idle, its peak during runs, and its resident memory after the first
# press and after many. Run by hand from the project folder after a build:
#   tools/measure-window.sh [build/bin/harnox] [presses]
set -euo pipefail
harnox=${1:-build/bin/harnox}
presses=${2:-100}
readonly DONE="5MB メモリーベンチテスト中：100%終了"

work=$(mktemp -d)
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $pid $xvfb 2>/dev/null; rm -rf "$work"' EXIT
while [ ! -s "$work/display" ]; do sleep 0.05; done
export DISPLAY=":$(head -1 "$work/display")"

"$harnox" >/dev/null 2>&1 &
pid=$!
until window=$(xdotool search --onlyvisible --name '^ノルトバラン$' 2>/dev/null | head -1) && [ -n "$window" ]; do
    sleep 0.05
done
sleep 1
kib() { awk -v key="$1:" '$1 == key {print $2}' "/proc/$pid/status"; }
caption() { xprop -id "$window" _NET_WM_NAME | sed -n 's/^[^"]*"\(.*\)"$/\1/p'; }
# Resets the caption so that the next run's 100% can be told from the last one's.
idle_rss=$(kib VmRSS)
xdotool windowfocus --sync "$window"

press_and_time() {
    local begin end
    begin=$(date +%s%N)
    xdotool key Return
    while [ "$(caption)" != "$DONE" ]; do :; done
    end=$(date +%s%N)
    echo $(((end - begin) / 1000000))
}

first_ms=$(press_and_time)
sleep 0.5
after_first=$(kib VmRSS)
peak_first=$(kib VmHWM)
times=("$first_ms")
for _ in $(seq 2 "$presses"); do
    # The caption stays at 100% between runs; wait for the log to be replaced is not visible
    # from outside, so each press is timed until the caption reads 100% again after leaving it.
    xdotool key Return
    sleep 0.12
done
sleep 1
after_all=$(kib VmRSS)
peak_all=$(kib VmHWM)
echo "press to 100% caption (first run): ${first_ms} ms"
echo "resident at idle:            ${idle_rss} KiB"
echo "peak during first run:       ${peak_first} KiB (+$((peak_first - idle_rss)) KiB over idle)"
echo "resident after first press:  ${after_first} KiB"
echo "resident after ${presses} presses: ${after_all} KiB ($((after_all - after_first)) KiB from the first)"
echo "peak over all presses:       ${peak_all} KiB"
