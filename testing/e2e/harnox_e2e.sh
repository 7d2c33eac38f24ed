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
here=$(dirname "$0")
source "$here/xserver.sh"
source "$here/poll.sh"
source "$here/messageboxes.sh"
source "$here/expectedtexts.sh"
load_expected_texts "$texts_file" || exit 1

readonly TITLE=${text[WindowTitle]}
readonly BOX_TITLE=${text[ApplicationTitle]}
DONE_CAPTION=$(progress_caption 100)
readonly DONE_CAPTION

# Every scenario, one row for each thing done in it: the scenario, what is done, and what is
# then expected. A scenario's rows run in order on one window; after the last, a program that is
# still running must still show its window, and must end with status 0 when it is closed.
#
# What is done, in order:
#   press           press the button with Enter and answer each box until the run is over
#   press_watching  the same, recording every caption the window takes on the way
#   press_to_crash  press the button, and wait for the program to end
#   put_library     put our library beside the program
# What is expected, each in turn:
#   boxes=N[@CAPTION]  N message boxes (or MIN-MAX), each belonging to the window, titled as the
#                      program is, and each raised while the caption read CAPTION
#   caption=CAPTION    the window's caption
#   caption_moved      a caption between the press and 100% was seen
#   log=LOG            the log, as copied out of the window
#   ended_by=SIGNAL    the program ended by this signal
#   crash_line=SIGNAL,ENTRY,INDEX
#                      standard error has the one line that says where the library crashed
# CAPTION is title, done or a percentage; LOG is started, filling, healthy, not_reserved or
# failed:REFUSED:DIFFERING, where DIFFERING may be boxes-1: one less than the boxes shown.
readonly SCENARIOS='
# The caption must move while the run holds the program. A run takes a few hundredths of a
# second, too short to sample, so every change of the caption is recorded until 100%.
healthy                    | press_watching    | caption_moved boxes=0 caption=done log=healthy
healthy_utf8_locale        | press_watching    | caption_moved boxes=0 caption=done log=healthy
# The clipboard bridge of weston 10 to XWayland crashes the compositor when no seat is there,
# as in a headless one: the log is read on Xvfb only.
wayland_session            | press_watching    | caption_moved boxes=0 caption=done
no_reserve                 | press             | boxes=0 caption=title log=not_reserved
# A second press asks again, and fails the same way.
no_reserve                 | press             | boxes=0 log=not_reserved
reserve_returns_minus_one  | press             | boxes=0 caption=done log=healthy
# The store at 2,500,000 is refused; the byte never stored may also read back wrong. The log
# counts what the boxes reported: one refused store, and the byte if it was lost.
refuse_one                 | press             | boxes=1-2@50 caption=done log=failed:1:boxes-1
corrupt_one                | press             | boxes=1@80 caption=done log=failed:0:1
no_getdata                 | press             | boxes=1@title log=filling
# The entry is looked up again at the next press, and is still missing.
no_getdata                 | press             | boxes=1@title
# The window stays open and the next press tries again.
no_library                 | press             | boxes=1@title log=started
no_library                 | press             | boxes=1@title
not_a_library              | press             | boxes=1@title log=started
not_a_library              | press             | boxes=1@title
throwing                   | press             | boxes=1@title log=started
throwing                   | press             | boxes=1@title
library_put_in_place_later | press             | boxes=1@title
library_put_in_place_later | put_library press | boxes=0 caption=done log=healthy
# The library ends the process, as the one process it is; the process says where first.
crashes_in_letdata         | press_to_crash    | ended_by=SEGV crash_line=SIGSEGV,LetData,123456
'

work=$(mktemp -d)
# Qt's and the program's runtime files go in the test's folder, which is removed at the end.
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
failures=0
xvfb_pid= harnox_pid= spy_pid=

cleanup() {
    for pid in "$spy_pid" "$harnox_pid"; do
        [ -n "$pid" ] || continue
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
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

# The library the scenario puts beside the program, if any.
library_for() {  # scenario
    case "$1" in
        healthy | healthy_utf8_locale | wayland_session) echo "$our_library" ;;
        no_library | library_put_in_place_later) ;;
        *) echo "$fault_dir/$1/libKIBRANDO.so" ;;
    esac
}

start_harnox() {
    local locale=(-u LANG -u LANGUAGE -u LC_ALL -u LC_CTYPE -u LC_MESSAGES)
    [ "$scenario" == healthy_utf8_locale ] && locale+=(LANG=C.UTF-8)
    # In a Wayland session the user has chosen no Qt platform; the program picks its own.
    [ "$scenario" == wayland_session ] && locale+=(-u QT_QPA_PLATFORM XDG_SESSION_TYPE=wayland)
    env "${locale[@]}" "$work/harnox" >"$work/harnox.log" 2>&1 &
    harnox_pid=$!
    if ! wait_until 20 some_window_named "$TITLE"; then
        fail "the window did not open"
        cat "$work/harnox.log"
        exit 1
    fi
    window=$(window_named "$TITLE")
}

caption_is() {  # text
    [ "$(caption_of "$window")" == "$1" ]
}

clipboard_filled() {
    [ -n "$(xclip -o -selection clipboard -t UTF8_STRING 2>/dev/null)" ]
}

copied_log() {
    # An empty clipboard first, so that only this copy can fill it.
    printf '' | xclip -selection clipboard >/dev/null 2>&1
    press "$window" Tab ctrl+a ctrl+c
    wait_until 5 clipboard_filled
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
    if process_ended "$harnox_pid"; then
        fail "the program ended"
        return
    fi
    expect_eq "the window is still shown" \
        "$(xwininfo -id "$window" 2>/dev/null | awk '/Map State:/ {print $NF}')" "IsViewable"
}

# Waits for the program to end, and takes its exit status.
program_status() {  # seconds
    wait_until "$1" process_ended "$harnox_pid" || return 1
    wait "$harnox_pid"
    status=$?
    harnox_pid=
}

close_and_check_exit() {
    "$closewindow" "$window"
    status=
    program_status 5
    expect_eq "closing the window ends the program with status 0" "$status" "0"
}

# What is done.

# Presses the button and answers each box as it comes, recording for each the caption at the
# time, its title and the window it belongs to.
do_press() {
    box_captions=() box_titles=() box_owners=()
    press "$window" Return
    local options=()
    [ -z "$keys_to_window" ] || options+=(--keys-to-window)
    answer_boxes "${options[@]}" "$window" "$BOX_TITLE" "$DONE_CAPTION" >"$work/boxes" ||
        fail "the boxes were not all answered, or the run did not end"
    local id caption title owner
    while IFS=$'\t' read -r id caption title owner; do
        box_captions+=("$caption") box_titles+=("$title") box_owners+=("$owner")
    done <"$work/boxes"
}

do_press_watching() {
    stdbuf -oL xprop -id "$window" -spy _NET_WM_NAME >"$work/captions" 2>/dev/null &
    spy_pid=$!
    # xprop shows the caption as it stands once it listens for changes.
    wait_until 5 file_not_empty "$work/captions" || fail "the caption could not be followed"
    do_press
    wait_until 60 file_has_line "$work/captions" "_NET_WM_NAME(UTF8_STRING) = \"$DONE_CAPTION\"" ||
        fail "the caption never reached 100%"
    kill "$spy_pid"
    wait "$spy_pid" 2>/dev/null
    spy_pid=
}

do_press_to_crash() {
    press "$window" Return
    status=
    program_status 10 || fail "the program did not end"
}

do_put_library() {
    cp "$our_library" "$work/libKIBRANDO.so"
}

# What is expected.

caption_named() {  # title, done or a percentage
    case "$1" in
        title) echo "$TITLE" ;;
        done) echo "$DONE_CAPTION" ;;
        *) progress_caption "$1" ;;
    esac
}

log_named() {  # started, filling, healthy, not_reserved or failed:REFUSED:DIFFERING
    case "$1" in
        started) started_log ;;
        filling) filling_log ;;
        healthy) healthy_log ;;
        not_reserved) not_reserved_log ;;
        failed:*)
            local counts=${1#failed:}
            local refused=${counts%%:*} differing=${counts#*:}
            [ "$differing" != boxes-1 ] || differing=$((${#box_captions[@]} - 1))
            failed_log "$refused" "$differing"
            ;;
    esac
}

expect_boxes() {  # N[@CAPTION] or MIN-MAX[@CAPTION]
    local count=${1%%@*} caption= shown=${#box_captions[@]}
    [[ "$1" != *@* ]] || caption=$(caption_named "${1#*@}")
    if [[ "$count" == *-* ]]; then
        ((shown >= ${count%-*} && shown <= ${count#*-})) ||
            fail "expected $count message boxes, saw $shown"
    else
        expect_eq "message boxes shown" "$shown" "$count"
    fi
    local index
    for index in "${!box_captions[@]}"; do
        [ -z "$caption" ] ||
            expect_eq "caption while box $index was up" "${box_captions[$index]}" "$caption"
        expect_eq "box title" "${box_titles[$index]}" "$BOX_TITLE"
        expect_eq "box belongs to the window" "$((box_owners[index]))" "$((window))"
    done
}

expect_that() {  # WHAT=VALUE, or WHAT
    local what=${1%%=*} value=${1#*=}
    case "$what" in
        boxes) expect_boxes "$value" ;;
        caption)
            local expected
            expected=$(caption_named "$value")
            wait_until 5 caption_is "$expected"
            expect_eq "caption" "$(caption_of "$window")" "$expected"
            ;;
        caption_moved)
            local midway
            midway=$(grep -F "\"${text[ProgressLead]}" "$work/captions" | grep -cvF "\"$DONE_CAPTION\"")
            echo "captions seen on the way: $midway"
            [ "$midway" -ge 1 ] || fail "no caption was seen between the press and 100%"
            ;;
        log) expect_eq "log ($value)" "$(copied_log)" "$(log_named "$value")" ;;
        ended_by)
            expect_eq "the program ended by SIG$value" "$status" "$((128 + $(kill -l "$value")))"
            ;;
        crash_line)
            local signal entry index line
            IFS=, read -r signal entry index <<<"$value"
            # harnox-check's words for the same end, on one line: the signal, then the place.
            line=${text[LibrarySignalled]/\%1/$signal}${text[Place]}${text[PlaceCall]/\%1/$entry}
            expect_eq "one line says where the run was" \
                "$(grep -cxF "harnox: ${line/\%2/$index}" "$work/harnox.log")" 1
            ;;
        *)
            echo "unknown expectation $1"
            exit 2
            ;;
    esac
}

rows=$(grep -v '^#' <<<"$SCENARIOS" | awk -F'|' -v name="$scenario" \
    '{gsub(/ +$/, "", $1)} $1 == name {print $2 "|" $3}')
if [ -z "$rows" ]; then
    echo "unknown scenario $scenario"
    exit 2
fi

cp "$harnox" "$work/harnox"
library=$(library_for "$scenario")
[ -z "$library" ] || cp "$library" "$work/libKIBRANDO.so"
if [ "$scenario" == wayland_session ]; then
    keys_to_window=1
    start_weston_with_xwayland || exit 1
else
    start_xvfb || exit 1
fi
start_harnox
check_window_at_start

# The rows come on their own descriptor, so that nothing a step runs can read them.
while IFS='|' read -r actions expectations <&3; do
    for action in $actions; do "do_$action"; done
    for expectation in $expectations; do expect_that "$expectation"; done
done 3<<<"$rows"

if [ -n "$harnox_pid" ]; then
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
