#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# harnox-check's whole process, making the window's run on a library, against the plainest C
# program that makes the same run through the same library (harnox-plain-run): both started
# afresh each time, as a script or a CI job starts them, so the figure holds what loading,
# start-up and the child cost besides the run itself. Beside them, the plain program making its
# run in a copy of itself made for it (--in-child, a fork): the least that a run in a process of
# its own, as harnox-check makes it, costs on this machine.
#
#   timing/check-process-bench.sh [BUILD-FOLDER [LIBRARY [ROUNDS]]]
#
# BUILD-FOLDER: a build with the benchmark (build). LIBRARY: the library to run (our own, from
# that build). ROUNDS: how many times each is timed (20). The two are timed in turn, one run of
# each a round, so that whatever else the machine does at a moment weighs on both alike; the
# medians and their ratio are printed last, as "ratio: N". Needs hyperfine.
set -euo pipefail

build=${1:-build}
library=${2:-$build/bin/libKIBRANDO.so}
rounds=${3:-20}
check=$build/bin/harnox-check
plain=$build/bin/harnox-plain-run
for program in "$check" "$plain"; do
    [ -x "$program" ] || { echo "$program is not built" >&2; exit 2; }
done
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 2; }
# Each must make the run through to its end on this library, or the figure means nothing.
"$plain" "$library" >/dev/null
"$check" --tests run --library "$library" >/dev/null 2>&1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for ((round = 1; round <= rounds; ++round)); do
    # One warm-up of each first, so that neither is timed with its files out of the page cache.
    hyperfine --shell=none --warmup 1 --runs 1 --style none --export-csv "$work/$round.csv" \
        --command-name check "$check --tests run --library $library" \
        --command-name plain "$plain $library" \
        --command-name plain-in-child "$plain --in-child $library" >/dev/null
done

# The median of one command's times, in milliseconds.
median_ms() {  # name
    awk -F, -v name="$1" 'FNR > 1 && $1 == name { print $2 * 1000 }' "$work"/*.csv |
        sort -g | awk '{ time[NR] = $1 } END {
            middle = int((NR + 1) / 2)
            printf "%.2f", NR % 2 ? time[middle] : (time[middle] + time[middle + 1]) / 2 }'
}

check_ms=$(median_ms check)
plain_ms=$(median_ms plain)
child_ms=$(median_ms plain-in-child)
echo "harnox-check --tests run:      median $check_ms ms of $rounds"
echo "harnox-plain-run:              median $plain_ms ms of $rounds"
echo "harnox-plain-run --in-child:   median $child_ms ms of $rounds"
awk -v child="$child_ms" -v plain="$plain_ms" \
    'BEGIN { printf "a process of its own, at the least: %.2f\n", child / plain }'
awk -v check="$check_ms" -v plain="$plain_ms" 'BEGIN { printf "ratio: %.2f\n", check / plain }'
