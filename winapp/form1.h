// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "bench/benchmarkrun.h"
#include "bench/runview.h"
#include "blocklib/blocklibrary.h"

namespace winapp {

// The program's one window on Windows: the progress bar, the start button and the log, laid out
// in the design's pixels times the screen's scale. It is a dialog to the system (its class has a
// dialog's extra bytes and its default handling is DefDlgProc), so that Tab, Enter and the focus
// behave as in any dialog box; the run is the one the Linux window makes. The controls keep the
// names they were designed with (Form1, SEE, STARTBUTTON, bar).
class Form1 : private bench::RunView {
public:
    static constexpr int kClientWidth = 513;
    static constexpr int kClientHeight = 150;
    static constexpr int kBarFullWidth = 500;

    // Creates the window, centred on the screen, and shows it with the button focused.
    Form1(HINSTANCE instance, blocklib::BlockLibrary& library);
    ~Form1() override;
    Form1(const Form1&) = delete;
    Form1& operator=(const Form1&) = delete;

    HWND window() const { return form_; }
    // The screen's scale: its DPI over 96.
    double scale() const { return scale_; }
    // Makes a run as a click of the button does, and returns when it is over.
    void clickStart();
    // Dispatches the window's messages until it is closed; returns the program's exit code.
    int exec();

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK barProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK seeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void createControls(HINSTANCE instance);
    void setFonts();
    int scaled(double designPixels) const;

    std::u16string logText() const override;
    void setLogText(const std::u16string& text) override;
    void showProgress(const bench::Progress& progress) override;
    void showMessage(const std::u16string& text) override;
    // Gives the caption and the bar what was last set, and paints the bar, now.
    void showProgressNow();
    // The log box its text.
    void showLog();
    // Both.
    void showEverything();

    HWND form_ = nullptr;
    HWND bar = nullptr;
    HWND STARTBUTTON = nullptr;
    HWND SEE = nullptr;
    WNDPROC editProc_ = nullptr;
    HFONT messageFont_ = nullptr;
    HFONT labelFont_ = nullptr;
    double scale_ = 1.0;
    // What the run last set, and what the window shows. Before a run has reached a progress point
    // the caption is the window's title.
    std::u16string log_;
    bool logShown_ = true;
    bool progressSet_ = false;
    int16_t percentage_ = 0;
    int barWidth_ = kBarFullWidth;
    int shownBarWidth_ = kBarFullWidth;
    std::u16string caption_;
    // When the caption and the bar were last shown, in performance-counter ticks, and one frame
    // in them.
    int64_t lastShown_ = 0;
    int64_t frameTicks_ = 0;
    bench::BenchmarkRun run_;
};

}  // namespace winapp
