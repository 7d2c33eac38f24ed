#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Reads harnox as a screen reader does, through AT-SPI: the caption, the button, the log,
the progress bar and its value, and each message box's title, text and button. The run is
started from the keyboard and each box is answered through its accessible OK button. The
scenario progress hears the progress bar's value changes through a whole run. The program's
texts are read from the expected-texts file that the build writes from the table of texts.

usage: accessibility_e2e.py SCENARIO FOLDER-WITH-HARNOX EXPECTED-TEXTS
Needs a running X server ($DISPLAY) and a D-Bus session bus."""
import os
import re
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib


def unescape(text):
    """The file writes a line break, a tab and a backslash as \\n, \\t and \\\\."""
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "t": "\t"}.get(m.group(1), m.group(1)), text)


def load_expected_texts(path):
    """The programs' texts, as the build wrote them from the table they are written in."""
    with open(path, encoding="utf-8") as lines:
        return {name: unescape(text) for name, text in
                (line.rstrip("\n").split("=", 1) for line in lines
                 if "=" in line and not line.startswith("#"))}


MESSAGE_BOXES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "messageboxes.sh")
TEXT = load_expected_texts(sys.argv[3])
TITLE = TEXT["WindowTitle"]
BOX_TITLE = TEXT["ApplicationTitle"]
DONE = TEXT["ProgressLead"] + "100" + TEXT["ProgressTail"]
FILLING_LOG = (f"{TEXT['Started']}\n\n\t{TEXT['BlockSize']}{TEXT['Reserved']}\n\n"
               f"{TEXT['Filling']}")


def failed_log(refused, differing):
    """The log of a run that found refused stores or differing bytes."""
    filled = TEXT["FilledWithFailures"].replace("%1", str(refused)).replace("%2", str(differing))
    return f"{FILLING_LOG}\n\n\t{filled}\n\n{TEXT['DoneWithFailures']}"


failures = []


def check(what, actual, expected):
    if actual == expected:
        print(f"ok: {what}")
    else:
        failures.append(what)
        print(f"FAIL: {what}\n  expected: {expected!r}\n  actual:   {actual!r}")


def text_of(accessible):
    try:
        text = accessible.queryText()
        return text.getText(0, -1)
    except NotImplementedError:
        return ""


def log_scroll(window):
    """The current and the maximum value of the one scroll bar on screen, the log's vertical one
    (its horizontal one is never shown)."""
    bars = [child for child in descendants(window) if child.getRoleName() == "scroll bar"
            and child.getState().contains(pyatspi.STATE_SHOWING)]
    if len(bars) != 1:
        return None
    value = bars[0].queryValue()
    return value.currentValue, value.maximumValue


def descendants(accessible):
    for index in range(accessible.childCount):
        child = accessible.getChildAtIndex(index)
        if child is None:
            continue
        yield child
        yield from descendants(child)


def wait_for(find, seconds=20.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = find()
        if found is not None:
            return found
        time.sleep(0.05)
    return None


def application():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == BOX_TITLE:
            return app
    return None


def top_level(app, role, name):
    # A window that closes while it is being read raises: it is then no longer there.
    try:
        for index in range(app.childCount):
            child = app.getChildAtIndex(index)
            if child is not None and child.getRoleName() == role and child.name == name:
                return child
    except Exception:
        pass
    return None


def open_box(app):
    return top_level(app, "alert", BOX_TITLE) or top_level(app, "dialog", BOX_TITLE)


def read_box(box):
    """The box's text and its buttons' names, as a screen reader reads them."""
    texts = [child.name or text_of(child) for child in descendants(box)
             if child.getRoleName() == "label"]
    buttons = [child for child in descendants(box) if child.getRoleName() == "push button"]
    return [t for t in texts if t], buttons


def press(button):
    action = button.queryAction()
    for index in range(action.nActions):
        if action.getName(index) in ("Press", "press", "click"):
            action.doAction(index)
            return
    action.doAction(0)


def answer_boxes(app, window_id):
    """Answers each box the run raises, through messageboxes.sh, which the other end-to-end
    tests answer boxes with too: it says when a box is up and when the run is over. Each box is
    read here as a screen reader reads it, and answered through its accessible button. Returns
    what each box showed."""
    helper = subprocess.Popen(
        ["/bin/bash", MESSAGE_BOXES, "--ask", window_id, BOX_TITLE, DONE],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    seen = []
    while True:
        line = helper.stdout.readline()
        if not line:
            break
        caption = line.rstrip("\n").split("\t")[1]
        box = wait_for(lambda: open_box(app), 5)
        reply = "press"
        if box is None:
            print("a box is shown that the accessibility bus does not have")
            seen.append(([], [], caption))
        else:
            texts, buttons = read_box(box)
            seen.append((texts, [b.name for b in buttons], caption))
            if buttons:
                press(buttons[0])
                reply = "pressed"
        helper.stdin.write(reply + "\n")
        helper.stdin.flush()
    helper.stdin.close()
    check("every box was answered and the run ended", helper.wait(timeout=10), 0)
    if not seen:
        print("no box was found; the application's windows were:")
        for index in range(app.childCount):
            child = app.getChildAtIndex(index)
            print(f"  [{child.getRoleName()}] {child.name!r}")
    return seen


def value_of(accessible):
    value = accessible.queryValue()
    return value.minimumValue, value.currentValue, value.maximumValue


class ValueChanges:
    """The value changes that the progress bar announces, each with the time it was heard. The
    events carry no value, and the program answers no question while a run holds it, so the
    value is read once the run is over."""

    def __init__(self, bar_name):
        self.bar_name = bar_name
        self.heard = []
        pyatspi.Registry.registerEventListener(self.hear, "object:property-change:accessible-value")

    def hear(self, event):
        if event.source is None or event.source.name != self.bar_name:
            return
        self.heard.append(time.monotonic())

    @staticmethod
    def pump():
        context = GLib.MainContext.default()
        while context.pending():
            context.iteration(False)


def hear_a_run(window, changes, pressed):
    """Presses nothing: waits for the caption to reach 100% while the events come in, then for
    the last events. Returns the seconds from the press (the monotonic time `pressed`, taken
    before the key was sent) to the 100% caption: the run lies wholly inside them, whereas it may
    already have started when the key's sender returns."""
    started = time.monotonic()
    deadline = started + 60
    while time.monotonic() < deadline and window.name != DONE:
        changes.pump()
        time.sleep(0.005)
    seconds = time.monotonic() - pressed
    settle = time.monotonic() + 1
    while time.monotonic() < settle:
        changes.pump()
        time.sleep(0.01)
    return seconds


def main():
    scenario, folder = sys.argv[1], sys.argv[2]
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    harnox = subprocess.Popen([os.path.join(folder, "harnox")], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        app = wait_for(application)
        if app is None:
            print("FAIL: harnox never appeared on the accessibility bus")
            return 1
        window = wait_for(lambda: top_level(app, "filler", TITLE) or top_level(app, "frame", TITLE))
        if window is None:
            print("FAIL: no accessible window named " + TITLE)
            return 1
        check("window's accessible name is the caption", window.name, TITLE)
        controls = list(descendants(window))
        buttons = [c.name for c in controls if c.getRoleName() == "push button"]
        check("button is read by its caption", buttons, [TEXT["StartButton"]])
        logs = [c for c in controls if c.getRoleName() == "text"]
        check("one log box", len(logs), 1)
        check("log is empty at start", text_of(logs[0]), "")
        check("the log box is named", logs[0].name, TEXT["LogAccessibleName"])
        bars = [c for c in controls if c.getRoleName() == "progress bar"]
        check("the bar is one progress bar, named",
              [b.name for b in bars], [TEXT["BarAccessibleName"]])
        if bars:
            check("the bar runs from 0 to 100 and stands full at start",
                  value_of(bars[0]), (0.0, 100.0, 100.0))
        changes = ValueChanges(TEXT["BarAccessibleName"]) if scenario == "progress" else None

        window_id = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$"],
                                   capture_output=True, text=True).stdout.split()[0]
        pressed = time.monotonic()
        subprocess.run(["xdotool", "windowfocus", "--sync", window_id, "key", "Return"], check=True)

        if scenario == "progress":
            run_seconds = hear_a_run(window, changes, pressed)
            check("caption at the end", window.name, DONE)
            heard = len(changes.heard)
            print(f"heard {heard} value changes in {run_seconds:.3f} s")
            # The run's first value, 0, and its last, 100, at least.
            check("the run's value changes are announced", heard >= 2, True)
            # At most one a frame of 16 ms, and the last one at the end.
            check("no more than one value change a frame", heard <= run_seconds / 0.016 + 2, True)
            if bars:
                check("the bar's value stands at 100 after the run", value_of(bars[0])[1], 100.0)
        elif scenario == "refuse_one":
            seen = answer_boxes(app, window_id)
            check("first box reads the store error", seen[0][0] if seen else None, [TEXT["StoreRefused"]])
            if len(seen) > 1:
                check("second box reads the mismatch", seen[1][0], [TEXT["Mismatch"]])
            check("one or two boxes", 1 <= len(seen) <= 2, True)
            for texts, box_buttons, caption in seen:
                check("box has only an OK button", box_buttons, ["OK"])
            check("caption at the end", window.name, DONE)
            # One refused store, and its byte reported lost unless it happened to be 0.
            log = text_of(logs[0])
            check("log read at the end", log, failed_log(1, len(seen) - 1))
            # The log is taller than its box, and shows its end, where the outcome is.
            scroll = log_scroll(window)
            check("the log scrolls", scroll is not None and scroll[1] > 0, True)
            if scroll is not None:
                check("the log is scrolled to its last line", scroll[0], scroll[1])
        elif scenario == "no_getdata":
            seen = answer_boxes(app, window_id)
            check("one box", len(seen), 1)
            if seen:
                text = "\n".join(seen[0][0])
                # The headline names the library's path, which the loader chose: what follows it.
                entry = TEXT["EntryNotFound"].split("%1", 1)[1].replace("%2", "GetData")
                check("box names the missing entry", entry in text, True)
                check("box gives the loader's reason", TEXT["Reason"] in text, True)
                check("box has only an OK button", seen[0][1], ["OK"])
        else:
            print("unknown scenario " + scenario)
            return 2
    finally:
        harnox.terminate()
        harnox.wait(timeout=10)
    if failures:
        print(f"{scenario}: {len(failures)} check(s) failed")
        return 1
    print(f"{scenario}: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
