# Sourced by the scripts that drive harnox in an X server of their own.
#
# start_xvfb NUMBER: starts Xvfb on display :NUMBER, waits until it answers, exports DISPLAY
# and sets xvfb_pid. Each test passes a number of its own: servers picked with -displayfd can
# race, one server's shutdown removing the socket of another that has just taken its number.
# -noreset keeps the server from resetting when its last client leaves, as the readiness probe
# does, which would refuse the program connecting just then.
start_xvfb() {
    local number=$1
    Xvfb ":$number" -screen 0 1024x768x24 -nolisten tcp -noreset >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=":$number"
    for _ in $(seq 100); do
        xprop -root >/dev/null 2>&1 && return 0
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "Xvfb did not start on display :$number" >&2
    return 1
}

stop_xvfb() {
    [ -n "${xvfb_pid:-}" ] || return 0
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=
}
