#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# timing/on-x-server.sh must stop every server it started and leave no claim file behind, however
# it ends: when openbox does not start, when the command fails, and when all goes well.
# usage: on_x_server_test.sh ON-X-SERVER
set -uo pipefail
on_x_server=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The claims of this test's displays go in its own folder, where it can see what is left; so does
# openbox's log, which it writes under the cache folder.
export TMPDIR=$work
export XDG_CACHE_HOME=$work/cache
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Run by on-x-server.sh: notes the X server's PID and display number in FILE.
cat >"$work/note-server" <<'NOTE'
#!/bin/sh
number=${DISPLAY#:}
echo "$(tr -d ' \n' <"/tmp/.X$number-lock") $number" >"$1"
NOTE
# An openbox that notes the server and then fails at once, as when it is missing its config.
mkdir "$work/broken"
cat >"$work/broken/openbox" <<BROKEN
#!/bin/sh
"$work/note-server" "$work/server"
exit 1
BROKEN
chmod +x "$work/note-server" "$work/broken/openbox"

# Runs on-x-server.sh with PATH and a command; checks its status and that it left nothing.
expect_run() {  # what, expected status, path, command...
    local what=$1 expected=$2 path=$3 failures_before=$failures
    shift 3
    rm -f "$work/server"
    PATH=$path "$on_x_server" "$@" >"$work/output" 2>&1
    local status=$?
    [ "$status" -eq "$expected" ] ||
        fail "$what: on-x-server.sh exited with $status, not $expected: $(cat "$work/output")"
    if [ ! -s "$work/server" ]; then
        fail "$what: no X server was noted"
        return
    fi
    local pid number
    read -r pid number <"$work/server"
    if kill -0 "$pid" 2>/dev/null; then
        fail "$what: Xvfb ($pid) still runs on :$number"
        kill "$pid"
    fi
    [ ! -e "$work/harnox-xdisplay-$number.claim" ] || fail "$what: the claim of :$number is left"
    [ "$(find "$work" -name 'harnox-xdisplay-*')" = "" ] || fail "$what: claim files are left"
    [ "$failures" -ne "$failures_before" ] || echo "ok: $what"
}

expect_run "openbox does not start" 1 "$work/broken:$PATH" true
if command -v openbox >/dev/null; then
    expect_run "the command fails" 3 "$PATH" sh -c '"$1" "$2"; exit 3' _ "$work/note-server" \
        "$work/server"
    expect_run "all goes well" 0 "$PATH" "$work/note-server" "$work/server"
else
    echo "openbox is not installed: the runs with openbox are left out"
fi

if [ "$failures" -ne 0 ]; then
    echo "on-x-server.sh: $failures check(s) failed"
    exit 1
fi
echo "on-x-server.sh: all checks passed"
