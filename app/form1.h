// SPDX-License-Identifier: MIT
#pragma once

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include "bench/benchmarkrun.h"
#include "bench/runview.h"
#include "blocklib/binding.h"

// The progress rectangle: a solid blue fill inside the default black outline. To a screen
// reader it is a progress bar whose value is the caption's percentage, 0 to 100.
//
// A run sets its width 501 times while it holds the event loop, in a few hundredths of a second.
// The width is set at once each time, but the screen shows only about 60 frames a second, so
// the pixels that changed are painted at most once a frame, and always when the run is over or
// a message box is about to cover the window. The value's changes are announced with the paints:
// a screen reader gets no more than the screen shows.
class BarShape : public QWidget {
public:
    explicit BarShape(QWidget* parent);

    void setProgress(int width, int percentage);
    int percentage() const { return percentage_; }
    // Paints now whatever changed since the last paint, and announces the value if it changed.
    void paintPending();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The columns, in the parent's coordinates, whose pixels changed since the last paint.
    QRect pending_;
    QElapsedTimer sinceLastPaint_;
    // The bar starts out full.
    int percentage_ = 100;
    int announcedPercentage_ = 100;
};

// A push button whose label is always shown whole. No font is set for it: the platform's font
// serves. Where the label does not fit the button at that font, as with a desktop font larger
// than the one the layout was drawn with, the label's point size shrinks to the largest that
// fits, and no further; the button keeps its size.
class LabelFittingButton : public QPushButton {
public:
    LabelFittingButton(const QString& label, QWidget* parent);

    // Whether the label fits inside the button's contents at this font.
    bool labelFits(const QFont& font) const;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitLabel();

    bool fitting_ = false;
};

// The read-only log box. It keeps its text exactly as set, CR LF line breaks included, shows
// each CR LF as one line break, and shows the last line whenever its text is set.
class LogBox : public QPlainTextEdit {
public:
    explicit LogBox(QWidget* parent);

    const QString& text() const { return text_; }
    void setText(const QString& text);

protected:
    bool event(QEvent* event) override;

private:
    void paintFrameWhole();

    QString text_;
};

// The program's one window: the progress bar, the start button and the log. The window and its
// controls keep the names they were designed with (Form1, SEE, STARTBUTTON, bar), whatever our
// own style would make of their case: the tests and the screen reader find them by these names.
class Form1 : public QWidget, private bench::RunView {
public:
    explicit Form1(blocklib::Binding& library, QWidget* parent = nullptr);

    // Places the window in the middle of its screen; call before showing it.
    void centreOnScreen();

    static constexpr int kClientWidth = 513;
    static constexpr int kClientHeight = 150;

private:
    std::u16string logText() const override;
    void setLogText(const std::u16string& text) override;
    void showProgress(const bench::Progress& progress) override;
    void showMessage(const std::u16string& text) override;

    BarShape* bar;
    LabelFittingButton* STARTBUTTON;
    LogBox* SEE;
    bench::BenchmarkRun run_;
};
