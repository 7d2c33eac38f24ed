// SPDX-License-Identifier: MIT
#include "app/form1.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <algorithm>
#include <cmath>

#include "app/x11traffic.h"
#include "texts/qtexts.h"

namespace {

const QColor kBarFill(0, 0, 255);
const QColor kBarOutline(Qt::black);
constexpr int kBarFullWidth = 500;
constexpr int kBarHeight = 17;
// The label's point size shrinks in quarter points: finer than any desktop sets a font, coarse
// enough to take few steps.
constexpr qreal kLabelSizeStep = 0.25;
// About one frame of a 60 Hz screen: painting the bar more often shows nothing more.
constexpr qint64 kFrameMilliseconds = 16;

// What a screen reader reads of the bar: a progress bar with its value.
class BarAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit BarAccessible(BarShape* bar) : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QVariant currentValue() const override { return bar()->percentage(); }
    // Only a run moves it.
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    BarShape* bar() const { return static_cast<BarShape*>(widget()); }
};

QAccessibleInterface* accessibleBar(const QString&, QObject* object) {
    auto* bar = dynamic_cast<BarShape*>(object);
    return bar != nullptr ? new BarAccessible(bar) : nullptr;
}

}  // namespace

BarShape::BarShape(QWidget* parent) : QWidget(parent) {
    static const bool readAsProgressBar = (QAccessible::installFactory(accessibleBar), true);
    Q_UNUSED(readAsProgressBar);
    setAccessibleName(qtexts::kBarAccessibleName.toString());
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // What a resize leaves standing is still right, but for the old right edge (see setProgress),
    // so Qt need only repaint the columns gained, or the parent's columns uncovered.
    setAttribute(Qt::WA_StaticContents);
}

void BarShape::setProgress(int width, int percentage) {
    percentage_ = percentage;
    const int old = this->width();
    if (width == old) return;
    resize(width, kBarHeight);
    // The columns between the old and the new right edge change colour, and so does the old
    // outline column when the bar grows past it, or the new one when it shrinks onto it.
    // One column more on each side: at a device pixel ratio that is not whole, a logical column
    // shares its edge device pixels with its neighbours, and the repaint must cover them whole.
    const int left = std::max(0, std::min(old, width) - 2);
    const int right = std::min(kBarFullWidth, std::max(old, width) + 1);
    pending_ |= QRect(x() + left, y(), right - left, kBarHeight);
    // The last point of a run fills the bar: that state stays on screen.
    if (width == kBarFullWidth || !sinceLastPaint_.isValid() ||
        sinceLastPaint_.elapsed() >= kFrameMilliseconds) {
        paintPending();
    }
}

void BarShape::paintPending() {
    if (percentage_ != announcedPercentage_) {
        announcedPercentage_ = percentage_;
        QAccessibleValueChangeEvent changed(this, percentage_);
        QAccessible::updateAccessibility(&changed);
    }
    if (pending_.isEmpty()) return;
    // Qt paints a parent's area leaving out what an opaque child covers, so the bar's own part
    // is marked on the bar. The run holds the event loop, so the repaint paints now what was
    // marked, together with what the resizes marked, and sends only that to the screen.
    update(pending_.translated(-pos()) & rect());
    parentWidget()->repaint(pending_);
    pending_ = QRect();
    sinceLastPaint_.start();
}

void BarShape::paintEvent(QPaintEvent*) {
    // Filled rectangles, not a pen: at a device pixel ratio other than 1 a pen's line spills
    // into the neighbouring device pixels, and which of them it darkens depends on where the
    // paint was clipped, so a partial repaint would leave old outline pixels standing. A fill
    // of a whole logical rectangle lands on the same device pixels whatever the clip.
    QPainter painter(this);
    painter.fillRect(rect(), kBarOutline);
    painter.fillRect(rect().adjusted(1, 1, -1, -1), kBarFill);
}

LabelFittingButton::LabelFittingButton(const QString& label, QWidget* parent)
    : QPushButton(label, parent) {
    fitLabel();
}

bool LabelFittingButton::labelFits(const QFont& font) const {
    QStyleOptionButton option;
    initStyleOption(&option);
    option.fontMetrics = QFontMetrics(font, this);
    // The style draws the label centred in this rectangle and clips it there.
    const QRect contents = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    const QSize label = option.fontMetrics.size(Qt::TextShowMnemonic, text());
    return label.width() <= contents.width() && label.height() <= contents.height();
}

bool LabelFittingButton::event(QEvent* event) {
    const bool handled = QPushButton::event(event);
    switch (event->type()) {
        case QEvent::ApplicationFontChange:
        case QEvent::StyleChange:
        case QEvent::FontChange:
            if (!fitting_) fitLabel();
            break;
        default:
            break;
    }
    return handled;
}

void LabelFittingButton::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    fitLabel();
}

void LabelFittingButton::fitLabel() {
    // The platform's font for a push button, whatever was set before. A platform may give it in
    // pixels rather than points; it then shrinks a pixel at a time.
    const QFont platformFont = QApplication::font(this);
    QFont font = platformFont;
    const bool inPixels = font.pointSizeF() <= 0;
    while (!labelFits(font)) {
        if (inPixels ? font.pixelSize() <= 1 : font.pointSizeF() <= kLabelSizeStep) break;
        if (inPixels) {
            font.setPixelSize(font.pixelSize() - 1);
        } else {
            font.setPointSizeF(font.pointSizeF() - kLabelSizeStep);
        }
    }
    fitting_ = true;
    // Where the platform's font fits, none is set, so that the platform's changes still reach
    // the label.
    setFont(font == platformFont ? QFont() : font);
    fitting_ = false;
}

LogBox::LogBox(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFocusPolicy(Qt::StrongFocus);
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab stops eight average characters apart, as a classic edit box has them.
    setTabStopDistance(fontMetrics().averageCharWidth() * 8);
}

void LogBox::setText(const QString& text) {
    text_ = text;
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    setPlainText(shown);
    // A log is read from its end, where the outcome is: show the last line, as the user would
    // otherwise have to scroll to it. Only a new text moves the view, so a user who scrolled up
    // stays there.
    moveCursor(QTextCursor::End);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

bool LogBox::event(QEvent* event) {
    const bool handled = QPlainTextEdit::event(event);
    if (event->type() == QEvent::Paint) paintFrameWhole();
    return handled;
}

// The style draws the frame as a line one logical pixel wide on the box's outermost pixel. At a
// device pixel ratio that is not whole, that line straddles device pixels and the text area,
// which starts one logical pixel in, covers most of it: the frame all but vanishes. So there the
// outermost logical pixel is filled whole, in the colour the style gives its frame at a ratio
// of 1. At a whole ratio the style's own frame stands as it is.
void LogBox::paintFrameWhole() {
    const qreal ratio = devicePixelRatioF();
    if (ratio == std::floor(ratio)) return;
    QImage probe(4, 4, QImage::Format_ARGB32_Premultiplied);
    probe.fill(Qt::transparent);
    QStyleOptionFrame option;
    option.initFrom(this);
    option.rect = probe.rect();
    option.frameShape = frameShape();
    option.lineWidth = lineWidth();
    option.midLineWidth = midLineWidth();
    {
        QPainter styled(&probe);
        style()->drawPrimitive(QStyle::PE_Frame, &option, &styled, this);
    }
    const QColor frame = probe.pixelColor(0, 2);
    if (frame.alpha() == 0) return;
    QPainter painter(this);
    const QRect box = rect();
    painter.fillRect(QRect(box.left(), box.top(), box.width(), 1), frame);
    painter.fillRect(QRect(box.left(), box.bottom(), box.width(), 1), frame);
    painter.fillRect(QRect(box.left(), box.top(), 1, box.height()), frame);
    painter.fillRect(QRect(box.right(), box.top(), 1, box.height()), frame);
}

// The window flags below become the window's Motif hints on X11: a close function and button,
// but no minimise or maximise (the end-to-end test reads the hints themselves). Openbox draws
// minimise and maximise buttons all the same: it ignores those two bits of the hints by its own
// choice. Other window managers follow them.
Form1::Form1(blocklib::Binding& library, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      bar(new BarShape(this)),
      STARTBUTTON(new LabelFittingButton(qtexts::kStartButton.toString(), this)),
      SEE(new LogBox(this)),
      run_(*this, library) {
    setObjectName(QStringLiteral("Form1"));
    bar->setObjectName(QStringLiteral("bar"));
    STARTBUTTON->setObjectName(QStringLiteral("STARTBUTTON"));
    SEE->setObjectName(QStringLiteral("SEE"));
    SEE->setAccessibleName(qtexts::kLogAccessibleName.toString());

    setWindowTitle(qtexts::kWindowTitle.toString());
    setFixedSize(kClientWidth, kClientHeight);
    bar->setGeometry(6, 8, kBarFullWidth, kBarHeight);
    STARTBUTTON->setGeometry(180, 34, 165, 31);
    SEE->setGeometry(6, 74, 501, 69);

    // Enter starts a run as Space does, as on a dialog's default button.
    STARTBUTTON->setAutoDefault(true);
    setTabOrder(STARTBUTTON, SEE);
    STARTBUTTON->setFocus();
    connect(STARTBUTTON, &QPushButton::clicked, this, [this] {
        run_.start();
        bar->paintPending();
        letXlibForgetAnsweredRequests();
    });
}

void Form1::centreOnScreen() {
    const QScreen* target = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    if (target == nullptr) return;
    // The frame's size is not known before the window is shown, so the client area is centred.
    QRect client(QPoint(), size());
    client.moveCenter(target->geometry().center());
    setGeometry(client);
}

// The run's texts are UTF-16, as QString's are: each conversion is a copy.
std::u16string Form1::logText() const {
    return SEE->text().toStdU16String();
}

void Form1::setLogText(const std::u16string& text) {
    SEE->setText(QString::fromStdU16String(text));
}

void Form1::showProgress(const bench::Progress& progress) {
    setWindowTitle(
        QString::fromStdU16String(bench::BenchmarkRun::progressCaption(progress.percentage)));
    bar->setProgress(static_cast<int>(int64_t{progress.step} * kBarFullWidth / progress.steps),
                     progress.percentage);
}

void Form1::showMessage(const std::u16string& text) {
    // The box shows over the caption and the bar of the index it reports.
    bar->paintPending();
    QMessageBox box(QMessageBox::NoIcon, qtexts::kApplicationTitle.toString(),
                    QString::fromStdU16String(text), QMessageBox::Ok, this);
    // A library's error carries the loader's reason: let the user copy it.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box.exec();
}
