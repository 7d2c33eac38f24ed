#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Answers the message boxes that a run of the real program raises, for every script that drives
# it: harnox_e2e.sh sources this file and calls answer_boxes; accessibility_e2e.py runs it as a
# program with --ask, and reads each box through AT-SPI before it is answered.
#
# usage: messageboxes.sh [--ask] [--keys-to-window] [--quiet SECONDS] WINDOW BOX-TITLE DONE-CAPTION
#
# WINDOW is the program's window, whose button has just been pressed. For each box, one line on
# standard output: the box's window, the window's caption while the box was up, the box's title
# and the window it belongs to (WM_TRANSIENT_FOR), separated by tabs. The box is then answered
# with Enter; with --ask, a line is read from standard input first: "pressed" when the caller has
# answered the box itself, anything else to have Enter pressed. Returns once the run is over: the
# caption reads DONE-CAPTION with no box up, or neither a box nor a new caption has come for
# SECONDS (3), which a run that ends early leaves behind. Fails, saying why on standard error,
# when a box does not close or the run does not end within a minute.
#
# --keys-to-window sends the keys to the window itself rather than through X's focus, as in a
# Wayland session, where no seat gives the focus to any window.

source "$(dirname "${BASH_SOURCE[0]}")/poll.sh"

keys_to_window=${keys_to_window:-}

window_named() {  # title: the visible window with exactly this title
    xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1
}

some_window_named() {  # title
    [ -n "$(window_named "$1")" ]
}

window_gone() {  # window: no longer shown, or no longer there
    ! xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'
}

caption_of() {  # window
    xprop -id "$1" _NET_WM_NAME 2>/dev/null | sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p'
}

owner_of() {  # window: the window it is transient for
    xprop -id "$1" WM_TRANSIENT_FOR 2>/dev/null | awk '{print $NF}'
}

press() {  # window, keys...
    local target=$1
    shift
    if [ -n "$keys_to_window" ]; then
        xdotool key --window "$target" "$@"
    else
        xdotool windowfocus --sync "$target" key "$@"
    fi
}

answer_boxes() {  # [--ask] [--keys-to-window] [--quiet SECONDS] window box-title done-caption
    local ask= quiet=3
    while [ $# -gt 3 ]; do
        case "$1" in
            --ask) ask=1 ;;
            --keys-to-window) keys_to_window=1 ;;
            --quiet)
                quiet=$2
                shift
                ;;
            *) break ;;
        esac
        shift
    done
    local window=$1 box_title=$2 done_caption=$3
    local quiet_microseconds deadline last_change caption last_caption box reply
    printf -v quiet_microseconds '%.0f' "${quiet}e6"
    deadline=$(($(now_microseconds) + 60000000))
    last_caption=$(caption_of "$window")
    last_change=$(now_microseconds)
    while (($(now_microseconds) < deadline)); do
        box=$(window_named "$box_title")
        if [ -n "$box" ]; then
            printf '%s\t%s\t%s\t%s\n' "$box" "$(caption_of "$window")" "$(caption_of "$box")" \
                "$(owner_of "$box")"
            reply=
            [ -z "$ask" ] || read -r reply
            [ "$reply" == pressed ] || press "$box" Return
            # The next box may already stand in its place: it is this box that must go.
            if ! wait_until 5 window_gone "$box"; then
                echo "a message box did not close when it was answered" >&2
                return 1
            fi
            last_caption=$(caption_of "$window")
            last_change=$(now_microseconds)
            continue
        fi
        caption=$(caption_of "$window")
        # At 100% the run is over unless a box is still on its way.
        if [ "$caption" == "$done_caption" ]; then
            wait_until 0.3 some_window_named "$box_title" || return 0
            continue
        fi
        if [ "$caption" != "$last_caption" ]; then
            last_caption=$caption
            last_change=$(now_microseconds)
        elif (($(now_microseconds) - last_change >= quiet_microseconds)); then
            return 0
        fi
        sleep 0.05
    done
    echo "the run did not end within a minute" >&2
    return 1
}

if [ "${BASH_SOURCE[0]}" == "$0" ]; then
    set -uo pipefail
    export LC_ALL=C.UTF-8
    answer_boxes "$@"
fi
