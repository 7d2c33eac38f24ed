// SPDX-License-Identifier: MIT
#include "winapp/form1.h"

#include <algorithm>
#include <cmath>

#include "texts/u16texts.h"
#include "winapp/form1ids.h"

namespace winapp {

namespace {

constexpr int kBarLeft = 6, kBarTop = 8, kBarHeight = 17;
constexpr RECT kButtonRect{180, 34, 180 + 165, 34 + 31};
constexpr RECT kSeeRect{6, 74, 6 + 501, 74 + 69};
constexpr COLORREF kBarFill = RGB(0, 0, 255);
constexpr COLORREF kBarOutline = RGB(0, 0, 0);
// About one frame of a 60 Hz screen: painting the bar more often shows nothing more, and each
// paint under wine costs a trip to the X server.
constexpr int kFramesPerSecond = 60;
// Room between a push button's edge and its label: its 3D border and the focus rectangle.
constexpr int kLabelMarginX = 4, kLabelMarginY = 3;
// Posted by a run to itself: the log box gets its text once the message loop is back.
constexpr UINT kShowLogMessage = WM_APP + 1;

const wchar_t* wide(const std::u16string& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

int64_t performanceCounter() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

void registerClasses(HINSTANCE instance, WNDPROC formProc, WNDPROC barProc) {
    WNDCLASSEXW form{};
    form.cbSize = sizeof form;
    form.lpfnWndProc = formProc;
    // A dialog's bytes, for DefDlgProc.
    form.cbWndExtra = DLGWINDOWEXTRA;
    form.hInstance = instance;
    // No icon of our own: the system's stock one.
    form.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    form.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    form.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    form.lpszClassName = kForm1Class;
    RegisterClassExW(&form);

    WNDCLASSEXW bar{};
    bar.cbSize = sizeof bar;
    // Wholly repainted when its width changes: the old right edge's outline must go.
    bar.style = CS_HREDRAW | CS_VREDRAW;
    bar.lpfnWndProc = barProc;
    bar.hInstance = instance;
    bar.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    bar.lpszClassName = kBarClass;
    RegisterClassExW(&bar);
}

double screenScale() {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi / 96.0 : 1.0;
}

// Whether the label, in this font, fits inside the button's borders and focus rectangle.
bool labelFits(HWND button, HFONT font, const std::u16string& label, double scale) {
    RECT client;
    GetClientRect(button, &client);
    HDC dc = GetDC(button);
    const HGDIOBJ old = SelectObject(dc, font);
    SIZE size{};
    GetTextExtentPoint32W(dc, wide(label), static_cast<int>(label.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(button, dc);
    const long roomX = client.right - 2 * std::lround(kLabelMarginX * scale);
    const long roomY = client.bottom - 2 * std::lround(kLabelMarginY * scale);
    return size.cx <= roomX && size.cy <= roomY;
}

}  // namespace

Form1::Form1(HINSTANCE instance, blocklib::BlockLibrary& library)
    : scale_(screenScale()), run_(*this, library) {
    registerClasses(instance, &Form1::windowProc, &Form1::barProc);
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    frameTicks_ = frequency.QuadPart / kFramesPerSecond;

    // A fixed single border, a caption and a close button; no minimise or maximise box.
    constexpr DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
    RECT frame{0, 0, scaled(kClientWidth), scaled(kClientHeight)};
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    const int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    const int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    caption_ = u16texts::kWindowTitle;
    form_ = CreateWindowExW(0, kForm1Class, wide(caption_), style, left, top, width, height,
                            nullptr, nullptr, instance, this);
    createControls(instance);
    setFonts();
    SendMessageW(form_, DM_SETDEFID, kStartButtonId, 0);
    ShowWindow(form_, SW_SHOWNORMAL);
    UpdateWindow(form_);
    SetFocus(STARTBUTTON);
}

Form1::~Form1() {
    if (form_ != nullptr) DestroyWindow(form_);
    if (labelFont_ != nullptr && labelFont_ != messageFont_) DeleteObject(labelFont_);
    if (messageFont_ != nullptr) DeleteObject(messageFont_);
}

int Form1::scaled(double designPixels) const {
    return static_cast<int>(std::lround(designPixels * scale_));
}

void Form1::createControls(HINSTANCE instance) {
    const auto create = [&](DWORD exStyle, const wchar_t* className, const std::u16string& text,
                            DWORD style, int left, int top, int width, int height, int id) {
        return CreateWindowExW(exStyle, className, wide(text), WS_CHILD | WS_VISIBLE | style,
                               scaled(left), scaled(top), scaled(width), scaled(height), form_,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance,
                               nullptr);
    };
    // Created in the tab order: the button first, then the log. The bar takes no focus.
    bar = create(0, kBarClass, {}, 0, kBarLeft, kBarTop, kBarFullWidth, kBarHeight, kBarId);
    STARTBUTTON =
        create(0, L"BUTTON", std::u16string(u16texts::kStartButton), WS_TABSTOP | BS_DEFPUSHBUTTON,
               kButtonRect.left, kButtonRect.top, kButtonRect.right - kButtonRect.left,
               kButtonRect.bottom - kButtonRect.top, kStartButtonId);
    // Multi-line with a vertical scroll bar alone, so that long lines wrap; read-only, so that
    // it can be selected and scrolled but not edited.
    SEE = create(WS_EX_CLIENTEDGE, L"EDIT", {},
                 WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
                 kSeeRect.left, kSeeRect.top, kSeeRect.right - kSeeRect.left,
                 kSeeRect.bottom - kSeeRect.top, kSeeId);
    SetWindowLongPtrW(SEE, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    editProc_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(SEE, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Form1::seeProc)));
}

// No font of our own: the system's message font on each control, as a dialog box has it. Where
// the label does not fit the button at that font, it shrinks a pixel at a time until it does.
void Form1::setFonts() {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    messageFont_ = CreateFontIndirectW(&metrics.lfMessageFont);
    labelFont_ = messageFont_;
    const std::u16string label(u16texts::kStartButton);
    LOGFONTW shrinking = metrics.lfMessageFont;
    while (!labelFits(STARTBUTTON, labelFont_, label, scale_) && std::abs(shrinking.lfHeight) > 1) {
        shrinking.lfHeight += shrinking.lfHeight < 0 ? 1 : -1;
        shrinking.lfWidth = 0;
        if (labelFont_ != messageFont_) DeleteObject(labelFont_);
        labelFont_ = CreateFontIndirectW(&shrinking);
    }
    SendMessageW(STARTBUTTON, WM_SETFONT, reinterpret_cast<WPARAM>(labelFont_), FALSE);
    SendMessageW(SEE, WM_SETFONT, reinterpret_cast<WPARAM>(messageFont_), FALSE);
}

void Form1::clickStart() {
    run_.start();
    // What the run set since it last showed anything; the log once the loop is back.
    showProgressNow();
    if (!logShown_) PostMessageW(form_, kShowLogMessage, 0, 0);
}

int Form1::exec() {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (IsDialogMessageW(form_, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}

LRESULT CALLBACK Form1::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* self = static_cast<Form1*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->form_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Form1*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return DefDlgProcW(window, message, wParam, lParam);
    return self->handle(window, message, wParam, lParam);
}

LRESULT Form1::handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            if (LOWORD(wParam) == kStartButtonId && HIWORD(wParam) == BN_CLICKED) {
                clickStart();
                return 0;
            }
            // Escape, as a dialog box turns it into IDCANCEL, does not close this window.
            if (LOWORD(wParam) == IDCANCEL) return 0;
            break;
        case kShowLogMessage:
            showLog();
            return 0;
        case WM_CTLCOLORSTATIC:
            // The log box is white, as on Linux, though read-only: it is read, not disabled.
            if (reinterpret_cast<HWND>(lParam) == SEE) {
                const auto dc = reinterpret_cast<HDC>(wParam);
                SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
                SetBkColor(dc, GetSysColor(COLOR_WINDOW));
                return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
            }
            break;
        case WM_CLOSE:
            // Closing ends the program at once, with no question.
            DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            form_ = nullptr;
            PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefDlgProcW(window, message, wParam, lParam);
}

// The log box gives its text as the run last set it. (Tab moves the focus on from it by itself:
// a multi-line edit box inside a dialog passes it to the dialog.)
LRESULT CALLBACK Form1::seeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<Form1*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_GETTEXT || message == WM_GETTEXTLENGTH) self->showLog();
    return CallWindowProcW(self->editProc_, window, message, wParam, lParam);
}

// A solid blue fill inside a one-pixel black outline (scaled), the outline a rectangle shape
// has by default.
LRESULT CALLBACK Form1::barProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_PAINT) return DefWindowProcW(window, message, wParam, lParam);
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT area;
    GetClientRect(window, &area);
    const int outline = std::max(1, static_cast<int>(std::lround(screenScale())));
    HBRUSH outlineBrush = CreateSolidBrush(kBarOutline);
    HBRUSH fillBrush = CreateSolidBrush(kBarFill);
    FillRect(dc, &area, outlineBrush);
    InflateRect(&area, -outline, -outline);
    if (area.right > area.left && area.bottom > area.top) FillRect(dc, &area, fillBrush);
    DeleteObject(fillBrush);
    DeleteObject(outlineBrush);
    EndPaint(window, &paint);
    return 0;
}

// The log box's text is kept here, exactly as set, as the Linux log box keeps its own, and given
// to the box when the window can next be seen: before a message box, and as soon as the run has
// returned to the message loop, as the Linux window paints its log. The run sets it five times
// while nobody can see it, and an edit box lays out its lines anew at each: under wine, with the
// Japanese fonts' fallback, that takes longer than the whole run of a fast library. Anyone who
// asks the box for its text gets it whole.
std::u16string Form1::logText() const {
    return log_;
}

void Form1::setLogText(const std::u16string& text) {
    log_ = text;
    logShown_ = false;
}

// The run holds the message loop, so nothing is painted unless asked for. The caption and the
// bar are set at each progress point and shown at most once a frame, and always at the last point
// and before a message box covers the window: each showing is a trip to the X server, and the
// screen shows no more than a frame anyway.
void Form1::showProgress(const bench::Progress& progress) {
    percentage_ = progress.percentage;
    barWidth_ = static_cast<int>(int64_t{progress.step} * kBarFullWidth / progress.steps);
    progressSet_ = true;
    if (progress.step == progress.steps || performanceCounter() - lastShown_ >= frameTicks_)
        showProgressNow();
}

void Form1::showProgressNow() {
    if (progressSet_) {
        std::u16string caption = bench::BenchmarkRun::progressCaption(percentage_);
        if (caption != caption_) {
            caption_ = std::move(caption);
            SetWindowTextW(form_, wide(caption_));
        }
    }
    if (barWidth_ != shownBarWidth_) {
        shownBarWidth_ = barWidth_;
        SetWindowPos(bar, nullptr, 0, 0, scaled(barWidth_), scaled(kBarHeight),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        // What the bar uncovered when it shrank, and the bar itself.
        UpdateWindow(form_);
        UpdateWindow(bar);
    }
    lastShown_ = performanceCounter();
}

void Form1::showEverything() {
    showProgressNow();
    showLog();
}

void Form1::showLog() {
    if (logShown_) return;
    logShown_ = true;
    SetWindowTextW(SEE, wide(log_));
    // A log is read from its end, where the outcome is.
    const auto end = static_cast<WPARAM>(log_.size());
    SendMessageW(SEE, EM_SETSEL, end, static_cast<LPARAM>(end));
    SendMessageW(SEE, EM_SCROLLCARET, 0, 0);
}

void Form1::showMessage(const std::u16string& text) {
    // The box shows over the caption, the bar and the log of the index it reports.
    showEverything();
    MessageBoxW(form_, wide(text), wide(std::u16string(u16texts::kApplicationTitle)), MB_OK);
}

}  // namespace winapp
