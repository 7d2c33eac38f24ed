# SPDX-License-Identifier: MIT
# Sourced by the scripts that drive the real program. wait_until SECONDS COMMAND... runs the
# command every 50 ms until it succeeds, and fails once SECONDS (which may have a fraction) have
# passed without that: each wait ends as soon as what it waits for is there, and never hangs.

now_microseconds() {
    local now=$EPOCHREALTIME
    echo $((10#${now/[.,]/}))
}

wait_until() {  # seconds, command...
    local limit
    printf -v limit '%.0f' "${1}e6"
    shift
    local deadline=$(($(now_microseconds) + limit))
    while true; do
        "$@" && return 0
        (($(now_microseconds) < deadline)) || return 1
        sleep 0.05
    done
}

# Conditions to wait for.
process_ended() {  # pid
    ! kill -0 "$1" 2>/dev/null
}
file_has_line() {  # file, line: the file holds this line, whole
    grep -qxF -- "$2" "$1" 2>/dev/null
}
file_not_empty() {  # file
    [ -s "$1" ]
}
