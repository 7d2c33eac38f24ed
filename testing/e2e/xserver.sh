# SPDX-License-Identifier: MIT
# Sourced by the scripts that drive harnox in an X server of their own.
#
# start_xvfb: starts Xvfb on a display number that nobody else holds, waits until that very
# server answers, exports DISPLAY and sets xvfb_pid. stop_xvfb stops it again. start_openbox
# starts a window manager on it.
#
# Why not Xvfb -displayfd: two servers picked that way can race, one server's shutdown removing
# the socket of another that has just taken its number. Here each number is first claimed with
# flock on a file of our own, held until our server has exited, so no two of our tests share a
# number even while one shuts down. A server of anyone else's is seen by its X lock file; and
# since Xvfb writes its PID into that lock file, the readiness probe only counts once the lock
# holds our server's PID, so a test never talks to an X server that it did not start.
# -noreset keeps the server from resetting when its last client leaves, as the readiness probe
# does, which would refuse the program connecting just then.
#
# A claim's file is removed when the claim is released, so that none is left behind. A script
# that opened the file just before it was removed may then lock a file that no longer has that
# name, so a claim only counts once the locked file is still the one at the name.

source "$(dirname "${BASH_SOURCE[0]}")/poll.sh"

xvfb_claims_dir=${TMPDIR:-/tmp}
# The screen's size and depth, and a folder where Xvfb keeps its screen as an XWD file (none
# unless set), for the scripts that take screenshots.
xvfb_screen=${xvfb_screen:-1024x768x24}
xvfb_framebuffer_dir=${xvfb_framebuffer_dir:-}

start_xvfb() {
    local first=$((100 + RANDOM % 400)) offset number
    for offset in $(seq 0 399); do
        number=$((100 + (first - 100 + offset) % 400))
        claim_display "$number" || continue
        if launch_xvfb_on "$number"; then
            export DISPLAY=":$number"
            return 0
        fi
        release_display
    done
    echo "Xvfb did not start: no free display number between :100 and :499" >&2
    return 1
}

# Starts openbox on DISPLAY, sets wm to its PID, and waits until it manages the screen, which a
# window manager announces on the root window; fails when openbox ends first.
start_openbox() {
    openbox --sm-disable >/dev/null 2>&1 &
    wm=$!
    local try
    for try in $(seq 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
        kill -0 "$wm" 2>/dev/null || { echo "openbox did not start" >&2; return 1; }
        sleep 0.05
    done
    return 0
}

stop_xvfb() {
    stop_server "${xvfb_pid:-}"
    xvfb_pid=
    release_display
}

# Stops a server that this script started, if there is one, and waits until it has gone. A server
# that has already ended is no failure: this runs in exit traps, which must go on to the end.
stop_server() {  # pid
    [ -n "$1" ] || return 0
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

# Takes display NUMBER for this script if no other test of ours holds it and no X server has it.
claim_display() {
    local number=$1
    display_claim_file=$xvfb_claims_dir/harnox-xdisplay-$number.claim
    exec {display_claim_fd}>>"$display_claim_file" || return 1
    if ! flock -n "$display_claim_fd" ||
        [ "$(stat -L -c %d:%i "/dev/fd/$display_claim_fd")" != \
            "$(stat -c %d:%i "$display_claim_file" 2>/dev/null)" ]; then
        exec {display_claim_fd}>&-
        display_claim_fd=
        return 1
    fi
    if [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ]; then
        release_display
        return 1
    fi
}

release_display() {
    [ -n "${display_claim_fd:-}" ] || return 0
    rm -f "$display_claim_file"
    exec {display_claim_fd}>&-
    display_claim_fd=
}

# Starts Xvfb on NUMBER and waits until it is the server holding that display and it answers.
launch_xvfb_on() {
    local number=$1
    # The claim stays with this script: the server and the program need not hold it.
    local framebuffer=()
    [ -z "$xvfb_framebuffer_dir" ] || framebuffer=(-fbdir "$xvfb_framebuffer_dir")
    Xvfb ":$number" -screen 0 "$xvfb_screen" "${framebuffer[@]}" -nolisten tcp -noreset \
        {display_claim_fd}>&- >/dev/null 2>&1 &
    xvfb_pid=$!
    if wait_until 10 xvfb_answers_or_ended "$number" && ! process_ended "$xvfb_pid"; then
        return 0
    fi
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=
    return 1
}

# The X server on NUMBER is the one that PID started, and it answers.
server_answers() {  # number, pid
    [ "$(tr -d ' \n' 2>/dev/null <"/tmp/.X$1-lock")" = "$2" ] &&
        DISPLAY=":$1" xprop -root >/dev/null 2>&1
}

xvfb_answers_or_ended() {  # number
    process_ended "$xvfb_pid" || server_answers "$1" "$xvfb_pid"
}

# start_weston_with_xwayland: a headless Wayland compositor, weston, with XWayland, as in a
# user's Wayland session. Exports WAYLAND_DISPLAY, XDG_RUNTIME_DIR and DISPLAY (XWayland's, as
# weston reports it, once its X lock file holds weston's PID) and sets weston_pid.
start_weston_with_xwayland() {
    weston_runtime=$(mktemp -d)
    chmod 700 "$weston_runtime"
    local socket="wayland-harnox-$$"
    XDG_RUNTIME_DIR=$weston_runtime weston --backend=headless-backend.so --xwayland \
        --socket="$socket" --width=1024 --height=768 --idle-time=0 \
        --log="$weston_runtime/weston.log" >/dev/null 2>&1 &
    weston_pid=$!
    if wait_until 10 xwayland_answers_or_weston_ended && ! process_ended "$weston_pid"; then
        export DISPLAY=":$xwayland_number" WAYLAND_DISPLAY=$socket XDG_RUNTIME_DIR=$weston_runtime
        return 0
    fi
    echo "weston with XWayland did not start:" >&2
    cat "$weston_runtime/weston.log" >&2
    return 1
}

# XWayland's display, once weston has said which it is and it answers; or weston has ended.
xwayland_answers_or_weston_ended() {
    process_ended "$weston_pid" && return 0
    xwayland_number=$(sed -n 's/.*xserver listening on display :\([0-9]*\)$/\1/p' \
        "$weston_runtime/weston.log" 2>/dev/null | head -1)
    [ -n "$xwayland_number" ] && server_answers "$xwayland_number" "$weston_pid"
}

stop_weston() {
    stop_server "${weston_pid:-}"
    weston_pid=
    [ -z "${weston_runtime:-}" ] || rm -rf "$weston_runtime"
    weston_runtime=
}
