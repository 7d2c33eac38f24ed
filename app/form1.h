#pragma once

#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include "benchmarkrun.h"
#include "runview.h"

// The progress rectangle: a solid blue fill inside the default black outline.
class BarShape : public QWidget {
public:
    explicit BarShape(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The read-only log box. It keeps its text exactly as set, CR LF line breaks included, shows
// each CR LF as one line break, and shows the last line whenever its text is set.
class LogBox : public QPlainTextEdit {
public:
    explicit LogBox(QWidget* parent);

    const QString& text() const { return text_; }
    void setText(const QString& text);

private:
    QString text_;
};

// The program's one window: the progress bar, the start button and the log.
class Form1 : public QWidget, private bench::RunView {
public:
    explicit Form1(blocklib::Binding& library, QWidget* parent = nullptr);

    // Places the window in the middle of its screen; call before showing it.
    void centreOnScreen();

    static constexpr int kClientWidth = 513;
    static constexpr int kClientHeight = 150;

private:
    QString logText() const override;
    void setLogText(const QString& text) override;
    void setCaption(const QString& caption) override;
    void setBarWidth(float width) override;
    void showMessage(const QString& text) override;

    BarShape* bar;
    QPushButton* STARTBUTTON;
    LogBox* SEE;
    bench::BenchmarkRun run_;
};
