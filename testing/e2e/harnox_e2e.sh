#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the real harnox in its own Xvfb server with one block library (or none), presses the
# button from the keyboard, dismisses every message box, and checks what the user would see:
# the caption at every box and at the end, the boxes, the log (copied out with Ctrl+A, Ctrl+C),
# and that closing the window ends the program with status 0. In the scenario crashes_in_letdata
# the library ends the process, which must say where on standard error.
#
# The program runs with no locale set, as on a fresh minimal system, except in the scenario
# healthy_utf8_locale; the tools that read the window here always decode UTF-8. The scenario
# wayland_session runs it as in a Wayland session: a headless weston with XWayland.
#
# usage: harnox_e2e.sh SCENARIO HARNOX OUR-LIBRARY FAULT-DIR CLOSEWINDOW EXPECTED-TEXTS
set -uo pipefail
export LC_ALL=C.UTF-8

scenario=$1 harnox=$2 our_library=$3 fault_dir=$4 closewindow=$5 texts_file=$6
source "$(dirname "$0")/xserver.sh"

source "$(dirname "$0")/expectedtexts.sh"
load_expected_texts "$texts_file" || exit 1

readonly TITLE=${text[WindowTitle]}
readonly BOX_TITLE=${text[ApplicationTitle]}
DONE_CAPTION=$(progress_caption 100)
STARTED_LOG=$(started_log)
HEALTHY_LOG=$(healthy_log)
readonly DONE_CAPTION STARTED_LOG HEALTHY_LOG

work=$(mktemp -d)
# Qt's and the program's runtime files go in the test's folder, which is removed at the end.
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
failures=0
xvfb_pid= harnox_pid=

cleanup() {
    if [ -n "$harnox_pid" ]; then
        kill "$harnox_pid" 2>/dev/null
        wait "$harnox_pid" 2>/dev/null
    fi
    stop_xvfb
    stop_weston
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

expect_eq() {  # what, actual, expected
    if [ "$2" == "$3" ]; then
        echo "ok: $1"
    else
        fail "$1"
        printf '  expected: %q\n  actual:   %q\n' "$3" "$2"
    fi
}

# Types KEYS into WINDOW. In the Wayland session no seat gives X's focus to any window, so the
# keys are sent to the window itself there.
press() {  # window, keys...
    local target=$1
    shift
    if [ "$scenario" == wayland_session ]; then
        xdotool key --window "$target" "$@"
    else
        xdotool windowfocus --sync "$target" key "$@"
    fi
}

window_named() {  # title: the visible window with exactly this title
    xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1
}

caption_of() {
    xprop -id "$1" _NET_WM_NAME 2>/dev/null | sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p'
}

start_harnox() {
    local locale=(-u LANG -u LANGUAGE -u LC_ALL -u LC_CTYPE -u LC_MESSAGES)
    [ "$scenario" == healthy_utf8_locale ] && locale+=(LANG=C.UTF-8)
    # In a Wayland session the user has chosen no Qt platform; the program picks its own.
    [ "$scenario" == wayland_session ] && locale+=(-u QT_QPA_PLATFORM XDG_SESSION_TYPE=wayland)
    env "${locale[@]}" "$work/harnox" >"$work/harnox.log" 2>&1 &
    harnox_pid=$!
    for _ in $(seq 200); do
        window=$(window_named "$TITLE")
        [ -n "$window" ] && return 0
        sleep 0.1
    done
    fail "the window did not open"
    cat "$work/harnox.log"
    exit 1
}

# Presses the focused button with Enter and dismisses each box as it comes. Records each box's
# caption-at-the-time in box_captions, and returns once the run is over: the caption stands at
# 100%, or no box has come for a while after one was shown.
press_and_answer_boxes() {
    box_captions=()
    press "$window" Return
    local quiet=0
    for _ in $(seq 600); do
        local box
        box=$(window_named "$BOX_TITLE")
        if [ -n "$box" ]; then
            box_titles+=("$(caption_of "$box")")
            box_captions+=("$(caption_of "$window")")
            box_transient+=("$(xprop -id "$box" WM_TRANSIENT_FOR 2>/dev/null | awk '{print $NF}')")
            press "$box" Return
            for _ in $(seq 50); do
                [ -z "$(window_named "$BOX_TITLE")" ] && break
                sleep 0.05
            done
            quiet=0
            continue
        fi
        if [ "$(caption_of "$window")" == "$DONE_CAPTION" ]; then
            sleep 0.3
            [ -z "$(window_named "$BOX_TITLE")" ] && return 0
            continue
        fi
        quiet=$((quiet + 1))
        # A run that ends early leaves the caption where it was: wait long enough that a
        # healthy run would have moved it.
        [ "$quiet" -ge 40 ] && [ "${#box_captions[@]}" -gt 0 ] && return 0
        [ "$quiet" -ge 40 ] && [ "$scenario" == no_reserve ] && return 0
        sleep 0.1
    done
    fail "the run did not end within a minute"
}

copied_log() {
    press "$window" Tab ctrl+a ctrl+c
    sleep 0.3
    xclip -o -selection clipboard -t UTF8_STRING 2>/dev/null
    press "$window" shift+Tab
}

check_window_at_start() {
    expect_eq "caption at start" "$(caption_of "$window")" "$TITLE"
    # Window managers and tools that know only the old property read WM_NAME: it must carry
    # the title in an encoding that says what it is, not raw bytes typed as Latin-1 STRING.
    expect_eq "legacy WM_NAME" "$(xprop -id "$window" WM_NAME)" "WM_NAME(COMPOUND_TEXT) = \"$TITLE\""
    local geometry
    geometry=$(xwininfo -id "$window")
    local x y width height
    x=$(awk '/Absolute upper-left X/ {print $NF}' <<<"$geometry")
    y=$(awk '/Absolute upper-left Y/ {print $NF}' <<<"$geometry")
    width=$(awk '/Width:/ {print $NF}' <<<"$geometry")
    height=$(awk '/Height:/ {print $NF}' <<<"$geometry")
    expect_eq "client area" "${width}x${height}" "513x150"
    # A Wayland compositor places the frames of XWayland's windows by its own rules: there the
    # check is that the window asks to be centred.
    [ "$scenario" == wayland_session ] ||
        expect_eq "centred on the 1024x768 screen" "$x,$y" "255,309"
    local hints
    hints=$(xprop -id "$window" WM_NORMAL_HINTS)
    grep -q "user specified location: 255, 309" <<<"$hints" ||
        fail "the window does not ask to be centred: $hints"
    grep -q "program specified minimum size: 513 by 150" <<<"$hints" &&
        grep -q "program specified maximum size: 513 by 150" <<<"$hints" ||
        fail "size hints do not fix the size: $hints"
    # Motif hints: flags, functions, decorations. Neither may offer minimizing or maximizing.
    local motif functions decorations
    motif=$(xprop -id "$window" _MOTIF_WM_HINTS | sed -n 's/^.* = //p' | tr -d ' ')
    functions=$(cut -d, -f2 <<<"$motif")
    decorations=$(cut -d, -f3 <<<"$motif")
    expect_eq "no minimize or maximize function" "$((functions & 0x18))" "0"
    expect_eq "no minimize or maximize button" "$((decorations & 0x60))" "0"
    expect_eq "the close function stays" "$((functions & 0x20))" "32"
}

# The program outlives whatever the library did: its process is there and its window is shown.
expect_still_running() {
    if ! kill -0 "$harnox_pid" 2>/dev/null; then
        fail "the program ended"
        return
    fi
    expect_eq "the window is still shown" \
        "$(xwininfo -id "$window" 2>/dev/null | awk '/Map State:/ {print $NF}')" "IsViewable"
}

close_and_check_exit() {
    "$closewindow" "$window"
    local status=
    for _ in $(seq 50); do
        if ! kill -0 "$harnox_pid" 2>/dev/null; then
            wait "$harnox_pid"
            status=$?
            break
        fi
        sleep 0.1
    done
    harnox_pid=
    expect_eq "closing the window ends the program with status 0" "$status" "0"
}

expect_boxes() {  # count, then the caption each box should have seen
    expect_eq "message boxes shown" "${#box_captions[@]}" "$1"
    shift
    local index=0
    for caption in "$@"; do
        expect_eq "caption while box $index was up" "${box_captions[$index]:-}" "$caption"
        index=$((index + 1))
    done
    for title in "${box_titles[@]}"; do expect_eq "box title" "$title" "$BOX_TITLE"; done
    for owner in "${box_transient[@]}"; do
        expect_eq "box belongs to the window" "$((owner))" "$((window))"
    done
}

cp "$harnox" "$work/harnox"
case "$scenario" in
    healthy | healthy_utf8_locale | wayland_session) cp "$our_library" "$work/libKIBRANDO.so" ;;
    reserve_returns_minus_one) cp "$fault_dir/$scenario/libKIBRANDO.so" "$work/libKIBRANDO.so" ;;
    no_library | library_put_in_place_later) ;;
    *) cp "$fault_dir/$scenario/libKIBRANDO.so" "$work/libKIBRANDO.so" ;;
esac

if [ "$scenario" == wayland_session ]; then
    start_weston_with_xwayland || exit 1
else
    start_xvfb || exit 1
fi
start_harnox
check_window_at_start
box_titles=() box_transient=()

case "$scenario" in
    healthy | healthy_utf8_locale | wayland_session)
        # The caption must move while the run holds the program. A run takes a few hundredths of
        # a second, too short to sample, so every change of the caption is recorded until 100%.
        stdbuf -oL xprop -id "$window" -spy _NET_WM_NAME >"$work/captions" 2>/dev/null &
        spy=$!
        # xprop shows the caption as it stands once it listens for changes.
        for _ in $(seq 50); do [ -s "$work/captions" ] && break; sleep 0.1; done
        press "$window" Return
        for _ in $(seq 600); do
            grep -qF "\"$DONE_CAPTION\"" "$work/captions" && break
            sleep 0.1
        done
        kill "$spy"
        wait "$spy" 2>/dev/null
        midway=$(grep -F "\"${text[ProgressLead]}" "$work/captions" | grep -cvF "\"$DONE_CAPTION\"")
        echo "captions seen on the way: $midway"
        [ "$midway" -ge 1 ] || fail "no caption was seen between the press and 100%"
        box_captions=()
        [ -n "$(window_named "$BOX_TITLE")" ] && box_captions+=("unexpected box")
        expect_boxes 0
        expect_eq "caption at the end" "$(caption_of "$window")" "$DONE_CAPTION"
        # weston 10's clipboard bridge to XWayland crashes the compositor when no seat is
        # there, as in a headless one: the log is read on Xvfb only.
        [ "$scenario" == wayland_session ] || expect_eq "log" "$(copied_log)" "$HEALTHY_LOG"
        ;;
    no_reserve)
        press_and_answer_boxes
        expect_boxes 0
        expect_eq "caption unchanged" "$(caption_of "$window")" "$TITLE"
        expect_eq "log" "$(copied_log)" "$(not_reserved_log)"
        # A second press asks again, and fails the same way.
        press_and_answer_boxes
        expect_boxes 0
        expect_eq "log after a second press" "$(copied_log)" \
            "$(not_reserved_log)"
        ;;
    reserve_returns_minus_one)
        press_and_answer_boxes
        expect_boxes 0
        expect_eq "caption at the end" "$(caption_of "$window")" "$DONE_CAPTION"
        expect_eq "log" "$(copied_log)" "$HEALTHY_LOG"
        ;;
    refuse_one)
        # The store at 2,500,000 is refused; the byte never stored may also read back wrong.
        press_and_answer_boxes
        [ "${#box_captions[@]}" -ge 1 ] && [ "${#box_captions[@]}" -le 2 ] ||
            fail "expected one or two boxes, saw ${#box_captions[@]}"
        for caption in "${box_captions[@]}"; do
            expect_eq "caption at the box" "$caption" "$(progress_caption 50)"
        done
        expect_eq "caption at the end" "$(caption_of "$window")" "$DONE_CAPTION"
        # The log counts what the boxes reported: one refused store, and the byte if it was lost.
        expect_eq "log" "$(copied_log)" "$(failed_log 1 $((${#box_captions[@]} - 1)))"
        ;;
    corrupt_one)
        press_and_answer_boxes
        expect_boxes 1 "$(progress_caption 80)"
        expect_eq "caption at the end" "$(caption_of "$window")" "$DONE_CAPTION"
        expect_eq "log" "$(copied_log)" "$(failed_log 0 1)"
        ;;
    no_getdata)
        press_and_answer_boxes
        expect_boxes 1 "$TITLE"
        expect_eq "log stops where the run did" "$(copied_log)" "$(filling_log)"
        # The entry is looked up again at the next press, and is still missing.
        box_titles=() box_transient=()
        press_and_answer_boxes
        expect_boxes 1 "$TITLE"
        ;;
    no_library | not_a_library | throwing)
        press_and_answer_boxes
        expect_boxes 1 "$TITLE"
        expect_eq "log" "$(copied_log)" "$STARTED_LOG"
        # The window stays open and the next press tries again.
        press_and_answer_boxes
        expect_boxes 1 "$TITLE"
        ;;
    crashes_in_letdata)
        # The library ends the process, as the one process it is; the process says where first.
        press "$window" Return
        status=
        for _ in $(seq 100); do
            if ! kill -0 "$harnox_pid" 2>/dev/null; then
                wait "$harnox_pid"
                status=$?
                harnox_pid=
                break
            fi
            sleep 0.1
        done
        expect_eq "the program ended by SIGSEGV" "$status" "$((128 + $(kill -l SEGV)))"
        line=${text[CrashedInCall]/\%1/SIGSEGV}
        line=${line/\%2/LetData}
        expect_eq "one line says where the run was" \
            "$(grep -cxF "harnox: ${line/\%3/123456}" "$work/harnox.log")" 1
        ;;
    library_put_in_place_later)
        press_and_answer_boxes
        expect_boxes 1 "$TITLE"
        cp "$our_library" "$work/libKIBRANDO.so"
        box_titles=() box_transient=()
        press_and_answer_boxes
        expect_boxes 0
        expect_eq "caption at the end" "$(caption_of "$window")" "$DONE_CAPTION"
        expect_eq "log" "$(copied_log)" "$HEALTHY_LOG"
        ;;
    *)
        echo "unknown scenario $scenario"
        exit 2
        ;;
esac

if [ "$scenario" != crashes_in_letdata ]; then
    expect_still_running
    close_and_check_exit
fi
if [ "$failures" -ne 0 ]; then
    echo "--- harnox output"
    cat "$work/harnox.log"
    echo "$scenario: $failures check(s) failed"
    exit 1
fi
echo "$scenario: all checks passed"
