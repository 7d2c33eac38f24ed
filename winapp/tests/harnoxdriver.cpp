// SPDX-License-Identifier: MIT
// harnox-driver.exe: drives the real harnox.exe through Win32 itself, as a user and a screen
// reader would reach it from another process, over one table of block libraries. For each row it
// puts harnox.exe and the row's DLL (as KIBRANDO.dll) in a folder of their own, starts the
// program, and checks the window, the press, every message box in order, the caption and the bar
// during and after the run, and the whole log. One line a check, "ok" or "not ok"; the exit code
// is 1 when any check failed.
//
//   harnox-driver.exe --kind FOLDER --work FOLDER [--leave-open]
//
// FOLDER of the kind: harnox.exe, our KIBRANDO.dll and faults\NAME\KIBRANDO.dll, as the build
// makes them. --leave-open starts one more healthy run at the end and leaves its window open,
// for a screenshot.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "texts/fill.h"
#include "texts/u16texts.h"
#include "texts/utf16.h"
#include "winapp/form1ids.h"

namespace {

using namespace u16texts;
using winapp::kBarId;
using winapp::kSeeId;
using winapp::kStartButtonId;

// --- Reporting ---------------------------------------------------------------------------------

int failures = 0;

// Converts UTF-16 to UTF-8 in two calls: the first, with no buffer, returns the byte count, and
// the second fills a string of exactly that size. Empty text returns at once, so a zero length is
// never passed to the conversion.
std::string utf8(std::u16string_view text) {
    if (text.empty()) return {};
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(text.size()), nullptr,
                                           0, nullptr, nullptr);
    std::string out(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(text.size()), out.data(), length,
                        nullptr, nullptr);
    return out;
}

// Control characters as escapes, so that a log's line breaks show in one line of output.
std::string shown(std::u16string_view text) {
    // Builds the output one UTF-16 unit at a time, so a log's "\r\n\r\n\t" comes out as the six
    // characters \r\n\r\n\t on the report's one line.
    std::string out;
    for (const char16_t c : text) {
        if (c == u'\r') {
            out += "\\r";
        } else if (c == u'\n') {
            out += "\\n";
        } else if (c == u'\t') {
            out += "\\t";
        } else {
            out += utf8(std::u16string_view(&c, 1));
        }
    }
    return out;
}

// Flushes after every line, so each result is already written if the driver is later stopped while
// waiting on a hung program.
void say(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Counts a failure and prints one line either way. For example, a failed check with row
// "faithful", what "one box" and detail "x" prints "not ok faithful: one box -- x". A passed check
// prints no detail. Returns the outcome so callers can stop early.
bool check(bool passed, const std::string& row, const std::string& what,
           const std::string& detail = {}) {
    if (!passed) ++failures;
    say((passed ? "ok " : "not ok ") + row + ": " + what +
        (passed || detail.empty() ? "" : " -- ") + (passed ? "" : detail));
    return passed;
}

bool checkText(const std::string& row, const std::string& what, std::u16string_view got,
               std::u16string_view expected) {
    // The detail is built even when the texts match, but check prints it only on failure.
    return check(got == expected, row, what,
                 "got \"" + shown(got) + "\", expected \"" + shown(expected) + "\"");
}

bool checkNumber(const std::string& row, const std::string& what, long got, long expected) {
    return check(got == expected, row, what,
                 "got " + std::to_string(got) + ", expected " + std::to_string(expected));
}

// --- What a run must show, spelled out apart from the run's own code ---------------------------

std::u16string startedAndFilling() {
    // The log's shared opening: the start line, a blank line, then a tab and the reserved size
    // followed by its text, a blank line, and the filling line. A healthy run and a failed run
    // differ only in what follows it.
    return std::u16string(kStarted)
        .append(u"\r\n\r\n\t5000000")
        .append(kReserved)
        .append(u"\r\n\r\n")
        .append(kFilling);
}

std::u16string healthyLog() {
    return startedAndFilling()
        .append(u"\r\n\r\n\t")
        .append(kFilled)
        .append(u"\r\n\r\n")
        .append(kDone);
}

// The counts are filled into the failures line as decimals. For example, failedLog(1, 0) reports
// one refused store and no differing bytes.
std::u16string failedLog(int refused, int differing) {
    return startedAndFilling()
        .append(u"\r\n\r\n\t")
        .append(texts::filled(kFilledWithFailures,
                              {texts::decimal(refused), texts::decimal(differing)}))
        .append(u"\r\n\r\n")
        .append(kDoneWithFailures);
}

std::u16string notReservedLog() {
    // A run that cannot reserve has a single line break and a tab, not the blank line the other
    // logs have.
    return std::u16string(kStarted).append(u"\r\n\t").append(kNotReserved);
}

// Expected caption at a percentage, built from the shared text parts in the same way as Form1's
// caption. Compared exactly, so a different lead or tail fails the check.
std::u16string progressCaption(int percentage) {
    return std::u16string(kProgressLead).append(texts::decimal(percentage)).append(kProgressTail);
}

// --- Reading another process's window ----------------------------------------------------------

// Sent, so that the owner answers: only when its thread takes messages.
std::u16string sentText(HWND window) {
    // 8192 UTF-16 units. The count that the send reports is the length used, so the buffer's
    // terminating zero is not part of the result.
    char16_t buffer[8192] = {};
    DWORD_PTR copied = 0;
    // Sent across processes, the message is handled by the program's own window procedure. For
    // SEE, that is seeProc, which calls showLog first, so the answer is the whole log as last set.
    // The call gives up after 30 s, or at once if the program is hung.
    if (!SendMessageTimeoutW(window, WM_GETTEXT, std::size(buffer),
                             reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 30000, &copied))
        return u"<no answer>";
    return std::u16string(buffer, copied);
}

// The caption as the system holds it, read without asking the program, which may be busy.
std::u16string heldText(HWND window) {
    // For a window in another process, GetWindowTextW returns the text the system holds and sends
    // nothing, so this works while a run holds the program's message loop. Captions longer than
    // 511 units are cut.
    wchar_t buffer[512] = {};
    const int length = GetWindowTextW(window, buffer, static_cast<int>(std::size(buffer)));
    return std::u16string(reinterpret_cast<const char16_t*>(buffer), static_cast<size_t>(length));
}

// A control's rectangle in its parent's client coordinates.
RECT childRect(HWND control) {
    RECT rect;
    GetWindowRect(control, &rect);
    // Both corners are mapped from screen coordinates to the parent's client area, treating the
    // RECT as two POINTs.
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

std::string rectText(const RECT& rect) {
    return std::to_string(rect.left) + "," + std::to_string(rect.top) + " " +
           std::to_string(rect.right - rect.left) + "x" + std::to_string(rect.bottom - rect.top);
}

// Width on screen in pixels, taken from the window rectangle. The 500 and 249 the checks expect
// are design pixels, so they match only where Form1's scale is 1.
long barWidth(HWND bar) {
    RECT rect;
    GetWindowRect(bar, &rect);
    return rect.right - rect.left;
}

// WM_NULL is answered only when the program's thread is pumping messages. During a run, which
// holds the loop until it ends, this times out and returns false.
bool answers(HWND window, UINT milliseconds) {
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, milliseconds, &result) != 0;
}

HWND focusOf(DWORD thread) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    // Reads which window has the keyboard focus in another thread without asking that thread.
    // Returns null if the query fails.
    return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
}

struct Found {
    DWORD process;
    const wchar_t* className;
    const wchar_t* title;
    HWND window;
};

// EnumWindows callback over top-level windows. Returning TRUE goes on to the next window;
// returning FALSE stops at the first visible window of the process with the class and, if one is
// given, the exact title.
BOOL CALLBACK matchWindow(HWND window, LPARAM lParam) {
    auto* wanted = reinterpret_cast<Found*>(lParam);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t className[64] = {};
    GetClassNameW(window, className, static_cast<int>(std::size(className)));
    if (process != wanted->process || std::wstring(className) != wanted->className ||
        !IsWindowVisible(window))
        return TRUE;
    if (wanted->title != nullptr) {
        wchar_t title[256] = {};
        GetWindowTextW(window, title, static_cast<int>(std::size(title)));
        if (std::wstring(title) != wanted->title) return TRUE;
    }
    wanted->window = window;
    return FALSE;
}

// Returns null when nothing matches. A null title accepts any caption.
HWND findWindow(DWORD process, const wchar_t* className, const wchar_t* title) {
    Found found{process, className, title, nullptr};
    EnumWindows(&matchWindow, reinterpret_cast<LPARAM>(&found));
    return found.window;
}

std::u16string u16(const std::wstring& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.c_str()), text.size());
}

// Returns a raw pointer with no terminator of its own. Callers pass views over a std::u16string's
// c_str(), so the text is terminated.
const wchar_t* wide(std::u16string_view text) {
    return reinterpret_cast<const wchar_t*>(text.data());
}

// --- The program under test --------------------------------------------------------------------

struct Program {
    // The handles in process are owned here and closed by close.
    PROCESS_INFORMATION process{};
    HWND form = nullptr;
    HWND bar = nullptr;
    HWND button = nullptr;
    HWND see = nullptr;
};

bool start(Program& program, const std::wstring& folder, const std::wstring& workingFolder,
           const std::string& row) {
    // The path is quoted so that a folder containing spaces stays one argument.
    std::wstring command = L"\"" + folder + L"\\harnox.exe\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // The working folder is set apart from the program's folder, so that runRow can control which
    // KIBRANDO.dll the DLL search meets besides the one next to the program.
    if (!check(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              workingFolder.c_str(), &startup, &program.process) != 0,
               row, "harnox.exe starts", "CreateProcess failed: " + std::to_string(GetLastError())))
        return false;
    // After the idle wait, the window is polled 300 times, 100 ms apart, so the program has up to
    // about 30 s more. It is matched by Form1's class and the start title.
    WaitForInputIdle(program.process.hProcess, 30000);
    const std::u16string title(kWindowTitle);
    for (int tries = 0; tries < 300 && program.form == nullptr; ++tries) {
        program.form =
            findWindow(program.process.dwProcessId, winapp::kForm1Class, wide(title.c_str()));
        if (program.form == nullptr) Sleep(100);
    }
    if (!check(program.form != nullptr, row, "the window Form1 opens with its caption"))
        return false;
    // The controls are found by the IDs Form1 creates them with. A missing one fails the last
    // check.
    program.bar = GetDlgItem(program.form, kBarId);
    program.button = GetDlgItem(program.form, kStartButtonId);
    program.see = GetDlgItem(program.form, kSeeId);
    return check(program.bar && program.button && program.see, row,
                 "the window holds bar, STARTBUTTON and SEE");
}

void close(Program& program, const std::string& row) {
    // Form1 destroys the window on WM_CLOSE without asking and posts quit with code 0, so a normal
    // close exits with 0.
    if (program.form != nullptr) PostMessageW(program.form, WM_CLOSE, 0, 0);
    const bool ended = WaitForSingleObject(program.process.hProcess, 20000) == WAIT_OBJECT_0;
    // Set to 1 first, so that a failed exit-code query counts as a failure.
    DWORD code = 1;
    GetExitCodeProcess(program.process.hProcess, &code);
    check(ended && code == 0, row, "closing the window ends the program",
          ended ? "exit code " + std::to_string(code) : "still running");
    // Killed only after the check has reported it still running, so the next row starts without
    // it.
    if (!ended) TerminateProcess(program.process.hProcess, 1);
    CloseHandle(program.process.hThread);
    CloseHandle(program.process.hProcess);
}

// --- The window before a run -------------------------------------------------------------------

void checkLayout(const Program& program, const std::string& row) {
    // The numbers are Form1's design pixels. They hold only when its scale, the DPI over 96, is 1.
    RECT client;
    GetClientRect(program.form, &client);
    checkNumber(row, "client area width", client.right, 513);
    checkNumber(row, "client area height", client.bottom, 150);

    const auto style = static_cast<DWORD>(GetWindowLongPtrW(program.form, GWL_STYLE));
    check((style & WS_CAPTION) == WS_CAPTION && (style & WS_SYSMENU), row,
          "a caption and a close button");
    check(!(style & WS_THICKFRAME), row, "a fixed border: not resizable");
    check(!(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX)), row, "no minimise or maximise box");

    RECT frame;
    GetWindowRect(program.form, &frame);
    const long screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const long screenHeight = GetSystemMetrics(SM_CYSCREEN);
    // Twice the window's offset from centre on each axis. Form1 halves with integer division,
    // which can lose one pixel, and a tolerance of 2 allows for that.
    const long offX = (frame.left + frame.right) - screenWidth;
    const long offY = (frame.top + frame.bottom) - screenHeight;
    check(offX >= -2 && offX <= 2 && offY >= -2 && offY <= 2, row, "centred on the screen",
          "window " + rectText(frame) + " on a screen of " + std::to_string(screenWidth) + "x" +
              std::to_string(screenHeight));

    check(rectText(childRect(program.bar)) == "6,8 500x17", row, "bar at 6,8 500x17",
          rectText(childRect(program.bar)));
    check(rectText(childRect(program.button)) == "180,34 165x31", row,
          "STARTBUTTON at 180,34 165x31", rectText(childRect(program.button)));
    check(rectText(childRect(program.see)) == "6,74 501x69", row, "SEE at 6,74 501x69",
          rectText(childRect(program.see)));

    const auto seeStyle = static_cast<DWORD>(GetWindowLongPtrW(program.see, GWL_STYLE));
    // Without a horizontal scroll bar or ES_AUTOHSCROLL, a multi-line edit box wraps long lines.
    check((seeStyle & ES_MULTILINE) && (seeStyle & ES_READONLY) && (seeStyle & WS_VSCROLL) &&
              !(seeStyle & WS_HSCROLL) && !(seeStyle & ES_AUTOHSCROLL),
          row, "SEE: multi-line, read-only, a vertical scroll bar only, so long lines wrap");
    const auto barStyle = static_cast<DWORD>(GetWindowLongPtrW(program.bar, GWL_STYLE));
    check(!(barStyle & WS_TABSTOP), row, "bar takes no focus");

    checkText(row, "STARTBUTTON's caption (WM_GETTEXT)", sentText(program.button), kStartButton);
    // This also goes through seeProc. It is empty because nothing has been set since start.
    checkText(row, "SEE is empty at start (WM_GETTEXT)", sentText(program.see), u"");
    checkText(row, "the caption at start", heldText(program.form), kWindowTitle);

    // Focus is a per-thread state, so it is read from the program's main thread, which created the
    // window.
    const DWORD thread = program.process.dwThreadId;
    check(focusOf(thread) == program.button, row, "the button has the focus when the window opens");
    check(GetNextDlgTabItem(program.form, program.button, FALSE) == program.see &&
              GetNextDlgTabItem(program.form, program.see, FALSE) == program.button,
          row, "tab order: STARTBUTTON, then SEE");
    // Tab pressed in the program itself, through its own message loop.
    for (const HWND expected : {program.see, program.button}) {
        const HWND from = focusOf(thread);
        // The lParam gives a repeat count of 1 and the key's scan code. The key-up also sets the
        // previous-state and transition bits. The program's IsDialogMessageW handles the Tab
        // itself.
        PostMessageW(from, WM_KEYDOWN, VK_TAB, 0x000f0001);
        PostMessageW(from, WM_KEYUP, VK_TAB, static_cast<LPARAM>(0xc00f0001));
        // Posted keys come after any sent message: wait for the focus to move, a while at most.
        for (int wait = 0; wait < 200 && focusOf(thread) == from; ++wait) Sleep(10);
        check(focusOf(thread) == expected, row,
              expected == program.see ? "Tab moves the focus to SEE" : "Tab moves it back");
    }
}

// --- A press and what it shows -----------------------------------------------------------------

enum class Press { Enter, Space, Mouse };

// Names used in each check's row label, for example "faithful (press 1, Enter)".
const char* pressName(Press press) {
    switch (press) {
        case Press::Enter:
            return "Enter";
        case Press::Space:
            return "Space";
        case Press::Mouse:
            return "a click";
    }
    return "";
}

void press(const Program& program, Press how) {
    switch (how) {
        case Press::Enter:
            // Enter reaches the program's dialog handling, which turns it into a click of the
            // default button that Form1 set with DM_SETDEFID.
            PostMessageW(program.button, WM_KEYDOWN, VK_RETURN, 0x001c0001);
            PostMessageW(program.button, WM_KEYUP, VK_RETURN, static_cast<LPARAM>(0xc01c0001));
            break;
        case Press::Space:
            // A push button clicks on the Space key's release, so both the down and the up
            // messages are needed.
            PostMessageW(program.button, WM_KEYDOWN, VK_SPACE, 0x00390001);
            PostMessageW(program.button, WM_KEYUP, VK_SPACE, static_cast<LPARAM>(0xc0390001));
            break;
        case Press::Mouse: {
            RECT client;
            GetClientRect(program.button, &client);
            // The middle of the button's client area, so that the release lands inside it and
            // counts as a click.
            const LPARAM middle = MAKELPARAM(client.right / 2, client.bottom / 2);
            PostMessageW(program.button, WM_LBUTTONDOWN, MK_LBUTTON, middle);
            PostMessageW(program.button, WM_LBUTTONUP, 0, middle);
            break;
        }
    }
}

// One message box as seen while it was open, with the window's state at that moment. The owner and
// enabled flags show whether the box was modal to Form1.
struct Box {
    std::u16string text;
    std::u16string caption;  // the window's, while the box was open
    long barWidth = 0;
    bool ownedByForm = false;
    bool formDisabled = false;
};

// The two vectors keep each value only when it differs from the one before, so they list the
// distinct states in order, not every sample.
struct Observed {
    std::vector<Box> boxes;
    std::vector<std::u16string> captionsDuringRun;
    std::vector<long> barWidthsDuringRun;
};

// Presses, then answers every box the run raises, in order, until the program is idle again.
Observed pressAndWatch(const Program& program, Press how) {
    Observed seen;
    const std::u16string applicationTitle(kApplicationTitle);
    // Each sample is taken from outside the program, without waiting on its thread.
    const auto sample = [&] {
        const std::u16string caption = heldText(program.form);
        if (seen.captionsDuringRun.empty() || seen.captionsDuringRun.back() != caption)
            seen.captionsDuringRun.push_back(caption);
        const long width = barWidth(program.bar);
        if (seen.barWidthsDuringRun.empty() || seen.barWidthsDuringRun.back() != width)
            seen.barWidthsDuringRun.push_back(width);
    };
    press(program, how);
    int idleRounds = 0;
    // At most 6000 rounds, each at least a 10 ms wait when idle, and at most 20 boxes. This stops
    // the watch if a program loops or keeps raising boxes.
    for (int round = 0; round < 6000 && seen.boxes.size() < 20; ++round) {
        sample();
        // #32770 is the dialog class that message boxes use. The title matches the one Form1's
        // showMessage passes.
        if (HWND box = findWindow(program.process.dwProcessId, L"#32770",
                                  wide(applicationTitle.c_str()))) {
            idleRounds = 0;
            Box found;
            found.caption = heldText(program.form);
            found.barWidth = barWidth(program.bar);
            found.ownedByForm = GetWindow(box, GW_OWNER) == program.form;
            found.formDisabled = !IsWindowEnabled(program.form);
            // Item 0xffff is the message box's text control. Its text is read by a sent
            // WM_GETTEXT.
            found.text = sentText(GetDlgItem(box, 0xffff));
            seen.boxes.push_back(found);
            // Clicking OK returns MessageBoxW in the program and lets the run go on. The wait, up
            // to 2 s, keeps the same box from being counted twice.
            PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
            for (int wait = 0; wait < 200 && IsWindow(box); ++wait) Sleep(10);
            continue;
        }
        // Idle, with no box, several times running: the run is over.
        if (answers(program.form, 10)) {
            // Five answered rounds in a row with no box end the watch. A box found, or a round
            // unanswered because the run holds the loop, starts the count again.
            if (++idleRounds >= 5) break;
            Sleep(20);
        } else {
            idleRounds = 0;
        }
    }
    return seen;
}

// --- The table ---------------------------------------------------------------------------------

enum class Outcome { Healthy, NotReserved, RefusesOne, CorruptsOne, MissingDll, MissingEntry };

struct Row {
    const char* name;
    // The path is relative to the kind's folder. A null path leaves the row's folder without a
    // DLL.
    const wchar_t* dll;  // in the kind's folder; none for a missing DLL
    Press press;
    Outcome outcome;
};

// Each row also sets the press used for its first run, so that Enter, Space and a click each start
// a run somewhere in the table.
constexpr Row kRows[] = {
    {"faithful", L"KIBRANDO.dll", Press::Enter, Outcome::Healthy},
    {"cannot_reserve", L"faults\\no_reserve\\KIBRANDO.dll", Press::Mouse, Outcome::NotReserved},
    {"refuses_one_store", L"faults\\refuse_one\\KIBRANDO.dll", Press::Space, Outcome::RefusesOne},
    {"corrupts_one_byte", L"faults\\corrupt_one\\KIBRANDO.dll", Press::Enter, Outcome::CorruptsOne},
    {"missing_dll", nullptr, Press::Enter, Outcome::MissingDll},
    {"missing_entry", L"faults\\no_getdata\\KIBRANDO.dll", Press::Enter, Outcome::MissingEntry},
};

std::u16string boxesText(const std::vector<Box>& boxes) {
    std::u16string out;
    // Box texts are joined with " | " so that an unexpected set of boxes fits in one failure
    // detail.
    for (const Box& box : boxes) out.append(out.empty() ? u"" : u" | ").append(box.text);
    return out;
}

// An empty list passes trivially. Each box must be owned by Form1 and have found Form1 disabled.
void checkBoxesModal(const Observed& seen, const std::string& row) {
    for (const Box& box : seen.boxes) {
        check(box.ownedByForm && box.formDisabled, row,
              "each box is modal to the window, titled " + utf8(kApplicationTitle));
    }
}

// The bar is expected at full width in every case. Form1 starts it at full width, and the last
// progress point sets it full again.
void checkFinalState(const Program& program, const std::string& row, bool moved) {
    checkText(row, "the caption after the run", heldText(program.form),
              moved ? progressCaption(100) : std::u16string(kWindowTitle));
    checkNumber(row, "the bar's width after the run", barWidth(program.bar), 500);
}

// Whether the caption or the bar showed a state between the first point and the last.
bool movedVisibly(const Observed& seen) {
    for (const std::u16string& caption : seen.captionsDuringRun) {
        if (caption.starts_with(kProgressLead) && caption != progressCaption(100)) return true;
    }
    for (const long width : seen.barWidthsDuringRun) {
        if (width > 0 && width < 500) return true;
    }
    return false;
}

void checkRun(const Program& program, const Row& row, const std::wstring& folder, Press how,
              int pressNumber) {
    const std::string name = std::string(row.name) + " (press " + std::to_string(pressNumber) +
                             ", " + pressName(how) + ")";
    // The log is read only after the watch ends, so it is the final text, fetched through seeProc.
    const Observed seen = pressAndWatch(program, how);
    const std::u16string log = sentText(program.see);
    checkBoxesModal(seen, name);
    switch (row.outcome) {
        case Outcome::Healthy:
            check(seen.boxes.empty(), name, "no message box", utf8(boxesText(seen.boxes)));
            checkText(name, "the whole log", log, healthyLog());
            check(movedVisibly(seen), name, "caption and bar moved during the run");
            checkFinalState(program, name, true);
            break;
        case Outcome::NotReserved:
            check(seen.boxes.empty(), name, "no message box", utf8(boxesText(seen.boxes)));
            checkText(name, "the whole log", log, notReservedLog());
            checkFinalState(program, name, false);
            break;
        case Outcome::RefusesOne: {
            // The byte never stored reads back as 0, which differs unless the test byte was 0.
            const bool both = seen.boxes.size() == 2;
            check(seen.boxes.size() == 1 || both, name, "one or two boxes",
                  utf8(boxesText(seen.boxes)));
            if (!seen.boxes.empty()) {
                checkText(name, "first box", seen.boxes[0].text, kStoreRefused);
                // The box comes before the index's own progress point: the bar shows the last.
                checkText(name, "caption at the box", seen.boxes[0].caption, progressCaption(50));
                checkNumber(name, "bar's width at the box", seen.boxes[0].barWidth, 249);
            }
            if (both) checkText(name, "second box", seen.boxes[1].text, kMismatch);
            checkText(name, "the whole log", log, failedLog(1, both ? 1 : 0));
            checkFinalState(program, name, true);
            break;
        }
        case Outcome::CorruptsOne:
            check(seen.boxes.size() == 1, name, "one box", utf8(boxesText(seen.boxes)));
            if (!seen.boxes.empty()) {
                checkText(name, "the box", seen.boxes[0].text, kMismatch);
                checkText(name, "caption at the box", seen.boxes[0].caption, progressCaption(80));
                checkNumber(name, "bar's width at the box", seen.boxes[0].barWidth, 399);
            }
            checkText(name, "the whole log", log, failedLog(0, 1));
            checkFinalState(program, name, true);
            break;
        case Outcome::MissingDll: {
            check(seen.boxes.size() == 1, name, "one box", utf8(boxesText(seen.boxes)));
            // Only the start of the text is fixed. The folder is checked anywhere in the rest,
            // because the text that follows the reason is not fixed here.
            const std::u16string headline = texts::filled(kLibraryNotLoaded, {u"KIBRANDO.dll"}) +
                                            u"\n" + std::u16string(kReason);
            const std::u16string folderText = u16(folder);
            if (!seen.boxes.empty()) {
                check(seen.boxes[0].text.starts_with(headline) &&
                          seen.boxes[0].text.find(folderText) != std::u16string::npos,
                      name, "the box names the DLL, the reason and the program's folder",
                      shown(seen.boxes[0].text));
            }
            checkText(name, "the whole log", log, kStarted);
            checkFinalState(program, name, false);
            break;
        }
        case Outcome::MissingEntry: {
            check(seen.boxes.size() == 1, name, "one box", utf8(boxesText(seen.boxes)));
            // The expected path is the DLL beside the program, not the sound one in the working
            // folder.
            const std::u16string loaded = u16(folder + L"\\KIBRANDO.dll");
            const std::u16string headline = texts::filled(kEntryNotFound, {loaded, u"GetData"}) +
                                            u"\n" + std::u16string(kReason);
            if (!seen.boxes.empty()) {
                check(seen.boxes[0].text.starts_with(headline) &&
                          seen.boxes[0].text.size() > headline.size(),
                      name, "the box names the DLL from the program's folder, GetData and a reason",
                      shown(seen.boxes[0].text));
            }
            // The failure comes after the filling line has been set, so the log ends there.
            checkText(name, "the whole log", log, startedAndFilling());
            // The first pass fails before its progress point.
            checkFinalState(program, name, false);
            break;
        }
    }
}

bool copyInto(const std::wstring& from, const std::wstring& to, const std::string& row) {
    // Passing FALSE lets an existing file from an earlier run be overwritten.
    return check(CopyFileW(from.c_str(), to.c_str(), FALSE) != 0, row, "set up " + utf8(u16(to)),
                 "CopyFile failed: " + std::to_string(GetLastError()));
}

void runRow(const Row& row, const std::wstring& kind, const std::wstring& work) {
    const std::string name = row.name;
    // The row's name is ASCII, so widening it one char at a time gives the folder name.
    const std::wstring folder = work + L"\\" + std::wstring(name.begin(), name.end());
    CreateDirectoryW(folder.c_str(), nullptr);
    // Removes any DLL left by an earlier run, so the missing_dll row really has none.
    DeleteFileW((folder + L"\\KIBRANDO.dll").c_str());
    if (!copyInto(kind + L"\\harnox.exe", folder + L"\\harnox.exe", name)) return;
    if (row.dll != nullptr && !copyInto(kind + L"\\" + row.dll, folder + L"\\KIBRANDO.dll", name))
        return;
    // Where the row has a DLL, the working folder holds our sound one, which Windows looks in
    // too: the one beside the program must win.
    Program program;
    // A row with no DLL runs in its own empty folder as the working folder, so no KIBRANDO.dll is
    // found there either.
    if (!start(program, folder, row.dll != nullptr ? kind : folder, name)) return;
    // The layout checks run once, on the healthy row, before any press changes the window.
    if (row.outcome == Outcome::Healthy) checkLayout(program, name);
    checkRun(program, row, folder, row.press, 1);
    // A second press starts afresh; a missing DLL or entry is looked for again.
    if (row.outcome == Outcome::Healthy || row.outcome == Outcome::MissingDll ||
        row.outcome == Outcome::MissingEntry) {
        // The healthy row's second press uses Space, and the missing rows use a click, so each
        // second run also tests a different press.
        checkRun(program, row, folder,
                 row.outcome == Outcome::Healthy ? Press::Space : Press::Mouse, 2);
    }
    close(program, name);
}

}  // namespace

// Returns 2 on bad arguments, and otherwise 1 if any check failed or 0 if none did.
int wmain(int argc, wchar_t** argv) {
    std::wstring kind, work;
    bool leaveOpen = false;
    for (int i = 1; i < argc; ++i) {
        const std::wstring argument = argv[i];
        if (argument == L"--kind" && i + 1 < argc) {
            kind = argv[++i];
        } else if (argument == L"--work" && i + 1 < argc) {
            work = argv[++i];
        } else if (argument == L"--leave-open") {
            leaveOpen = true;
        } else {
            // Any unknown argument, or an option missing its value, ends the driver before
            // anything is run.
            std::fputs("usage: harnox-driver.exe --kind FOLDER --work FOLDER [--leave-open]\n",
                       stderr);
            return 2;
        }
    }
    // Without both folders nothing can be set up. This case returns 2 without printing the usage
    // line.
    if (kind.empty() || work.empty()) return 2;
    CreateDirectoryW(work.c_str(), nullptr);
    for (const Row& row : kRows) runRow(row, kind, work);
    if (leaveOpen) {
        Program program;
        // Reuses the folder the faithful row set up, with harnox.exe and the sound DLL already in
        // place.
        const std::wstring folder = work + L"\\faithful";
        if (start(program, folder, folder, "left open")) {
            // The run is checked like the others, but the program is never closed. The process id
            // is printed so that it can be found for the screenshot and ended later.
            checkRun(program, kRows[0], folder, Press::Enter, 1);
            say("left open " + std::to_string(program.process.dwProcessId));
        }
    }
    say(failures == 0 ? "all checks passed" : std::to_string(failures) + " checks failed");
    return failures == 0 ? 0 : 1;
}
