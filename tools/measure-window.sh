#!/usr/bin/env bash
# Measures the real program on an X server (Xvfb): the time from the press to a 100% caption,
# its resident memory at idle, its peak during runs, and its resident memory after the first
# press and after many. Run by hand from the project folder after a build:
#   tools/measure-window.sh [build/bin/harnox] [presses]
set -euo pipefail
harnox=${1:-build/bin/harnox}
presses=${2:-100}
source "$(dirname "$0")/../testing/e2e/xserver.sh"
readonly DONE="5MB メモリーベンチテスト中：100%終了"

pid=
trap '[ -n "$pid" ] && kill "$pid"; stop_xvfb' EXIT
start_xvfb

"$harnox" >/dev/null 2>&1 &
pid=$!
until window=$(xdotool search --onlyvisible --name '^ノルトバラン$' 2>/dev/null | head -1) && [ -n "$window" ]; do
    sleep 0.05
done
sleep 1  # let the first paint settle before reading the idle figure
kib() { awk -v key="$1:" '$1 == key {print $2}' "/proc/$pid/status"; }
caption() { xprop -id "$window" _NET_WM_NAME | sed -n 's/^[^"]*"\(.*\)"$/\1/p'; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

idle_rss=$(kib VmRSS)
idle_anon=$(kib RssAnon)
xdotool windowfocus --sync "$window"

# The first run: from the key press until the caption reads 100%.
begin=$(now_ms)
xdotool key Return
while [ "$(caption)" != "$DONE" ]; do sleep 0.005; done
first_ms=$(($(now_ms) - begin))
sleep 0.5
after_first=$(kib VmRSS)
first_anon=$(kib RssAnon)
peak_first=$(kib VmHWM)

# Later runs start from a 100% caption: wait for it to leave 100% and come back.
later=()
for _ in $(seq 2 "$presses"); do
    begin=$(now_ms)
    xdotool key Return
    while [ "$(caption)" == "$DONE" ] && [ $(($(now_ms) - begin)) -lt 2000 ]; do sleep 0.005; done
    while [ "$(caption)" != "$DONE" ]; do sleep 0.005; done
    later+=($(($(now_ms) - begin)))
done
sleep 0.5
after_all=$(kib VmRSS)
all_anon=$(kib RssAnon)
peak_all=$(kib VmHWM)
median=$(printf '%s\n' "${later[@]:-0}" | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}')

echo "press to 100% caption, first run:    ${first_ms} ms"
echo "press to 100% caption, later median: ${median} ms (${#later[@]} runs)"
echo "resident at idle:                    ${idle_rss} KiB"
echo "peak during the first run:           ${peak_first} KiB (+$((peak_first - idle_rss)) KiB over idle)"
echo "resident after the first press:      ${after_first} KiB"
echo "resident after ${presses} presses:           ${after_all} KiB ($((after_all - after_first)) KiB from the first)"
echo "peak over all presses:               ${peak_all} KiB"
echo "private (anonymous) resident memory: ${idle_anon} KiB at idle, ${first_anon} KiB after the first press (+$((first_anon - idle_anon)) KiB), ${all_anon} KiB after ${presses} ($((all_anon - first_anon)) KiB from the first)"
