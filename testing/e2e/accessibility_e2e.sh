#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs accessibility_e2e.py against a copy of harnox beside one fault library, in its own Xvfb
# server and D-Bus session.
# usage: accessibility_e2e.sh SCENARIO HARNOX FAULT-DIR EXPECTED-TEXTS
set -euo pipefail
scenario=$1 harnox=$2 fault_dir=$3 texts_file=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/xserver.sh"
work=$(mktemp -d)
trap 'stop_xvfb; rm -rf "$work"' EXIT
# Qt's and the accessibility bus's runtime files go in the test's folder, removed at the end.
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
cp "$harnox" "$work/harnox"
# The scenario progress runs a whole healthy run.
library=$scenario
[ "$scenario" != progress ] || library=keeps_every_byte
cp "$fault_dir/$library/libKIBRANDO.so" "$work/"

start_xvfb

dbus-run-session -- /usr/bin/python3 "$here/accessibility_e2e.py" "$scenario" "$work" "$texts_file"
