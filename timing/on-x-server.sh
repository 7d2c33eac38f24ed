#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a command in an X server of its own (Xvfb) whose windows openbox manages, as on a user's
# desktop, and stops both afterwards. The command's exit status is the script's.
#   timing/on-x-server.sh COMMAND [ARGUMENTS...]
set -euo pipefail
source "$(dirname "$0")/../testing/e2e/xserver.sh"

wm=
# Stops everything this script started, whatever failed before: nothing here may end the trap
# early, or a server would outlive the script.
stop_everything() {
    set +e
    if [ -n "$wm" ]; then
        kill "$wm" 2>/dev/null
        wait "$wm" 2>/dev/null
    fi
    stop_xvfb
}
trap stop_everything EXIT
start_xvfb
start_openbox || exit 1
"$@"
