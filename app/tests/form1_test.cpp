// SPDX-License-Identifier: MIT
#include <QAccessible>
#include <QApplication>
#include <QBackingStore>
#include <QClipboard>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QtTest>
#include <filesystem>
#include <vector>

#include "app/form1.h"
#include "blocklib/binding.h"
#include "testing/faultlib/faultlibrary.h"
#include "testing/support/expectedlog.h"
#include "texts/qtexts.h"

namespace {

QString faultLibrary(const char* fault) {
    return QString::fromStdString(harnox::testing::faultLibrary(fault).string());
}

std::vector<std::filesystem::path> onlyFault(const char* fault) {
    return {harnox::testing::faultLibrary(fault)};
}

const QString kHealthyLog = QString::fromStdU16String(harnox::testing::healthyLog());

// Whether the line at one end of the log box's text lies wholly inside what the box shows.
bool showsLineAt(const QPlainTextEdit* log, QTextCursor::MoveOperation end) {
    QTextCursor cursor(log->document());
    cursor.movePosition(end);
    return log->viewport()->rect().contains(log->cursorRect(cursor));
}

// Where the bar stands in the window, at its full width.
const QRect kBarArea(6, 8, 500, 17);

// The device pixels that a logical area of a window covers at a device pixel ratio: each edge
// lands where Qt's painter puts it, rounded to the nearest device pixel.
QRect devicePixels(const QRect& area, qreal ratio) {
    const auto at = [ratio](int logical) { return qRound(logical * ratio); };
    return QRect(QPoint(at(area.left()), at(area.top())),
                 QPoint(at(area.right() + 1) - 1, at(area.bottom() + 1) - 1));
}

// An area of the window as the window last put it on the screen, in device pixels: on the
// offscreen platform, the window's backing store, which holds exactly what was painted, stale
// pixels and all. (The screen's grab of a window takes a scaled window's size for its device
// pixels, so it is read here directly.)
QImage areaOnScreen(QWidget& window, const QRect& area) {
    const auto* store = dynamic_cast<const QImage*>(window.backingStore()->paintDevice());
    if (store == nullptr) return {};
    return store->copy(devicePixels(area, store->devicePixelRatio()))
        .convertToFormat(QImage::Format_RGB32);
}

QImage barAreaOnScreen(QWidget& window) {
    return areaOnScreen(window, kBarArea);
}

// An area of a window that has never run, with its bar set to width and painted afresh.
QImage freshlyPaintedArea(const QRect& area, int barWidth) {
    blocklib::Binding library(onlyFault("no_reserve"));
    Form1 fresh(library);
    fresh.findChild<QWidget*>(QStringLiteral("bar"))->resize(barWidth, kBarArea.height());
    const QImage whole = fresh.grab().toImage();
    return whole.copy(devicePixels(area, whole.devicePixelRatio()))
        .convertToFormat(QImage::Format_RGB32);
}

QImage freshlyPaintedBarArea(int width) {
    return freshlyPaintedArea(kBarArea, width);
}

// Empty when the two are alike, or where they first differ.
QString firstDifference(const QImage& seen, const QImage& expected) {
    if (seen.size() != expected.size()) {
        return QStringLiteral("the sizes differ: %1×%2 on screen, %3×%4 painted afresh")
            .arg(seen.width())
            .arg(seen.height())
            .arg(expected.width())
            .arg(expected.height());
    }
    for (int x = 0; x < seen.width(); ++x) {
        for (int y = 0; y < seen.height(); ++y) {
            if (seen.pixel(x, y) != expected.pixel(x, y)) {
                return QStringLiteral("column %1, row %2: %3 on screen, %4 painted afresh")
                    .arg(x)
                    .arg(y)
                    .arg(QColor(seen.pixel(x, y)).name(), QColor(expected.pixel(x, y)).name());
            }
        }
    }
    return {};
}

struct SeenBox {
    QString title;
    QString text;
    QString caption;  // the main window's caption while the box was up
    int barWidth = -1;
    int barValue = -1;  // the bar's value as a screen reader reads it
    QImage barArea;     // the bar's area on the screen while the box was up
    int buttons = 0;
    bool okOnly = false;
    bool modal = false;
};

// Dismisses every message box a run raises, and records what each showed.
class BoxWatcher : public QObject {
public:
    explicit BoxWatcher(QWidget* window) : window_(window) {
        timer_.setInterval(0);
        connect(&timer_, &QTimer::timeout, this, &BoxWatcher::dismissOpenBox);
        timer_.start();
    }
    QList<SeenBox> seen;

private:
    void dismissOpenBox() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return;
        SeenBox record;
        record.title = box->windowTitle();
        record.text = box->text();
        record.caption = window_->windowTitle();
        record.barWidth = window_->findChild<QWidget*>(QStringLiteral("bar"))->width();
        record.barArea = barAreaOnScreen(*window_);
        record.barValue = QAccessible::queryAccessibleInterface(
                              window_->findChild<QWidget*>(QStringLiteral("bar")))
                              ->valueInterface()
                              ->currentValue()
                              .toInt();
        record.buttons = box->buttons().size();
        record.okOnly = record.buttons == 1 && box->standardButtons() == QMessageBox::Ok;
        record.modal = box->isModal();
        seen.append(record);
        box->button(QMessageBox::Ok)->click();
    }

    QWidget* window_;
    QTimer timer_;
};

class Form1Test : public QObject {
    Q_OBJECT

private slots:
    void controlsStandWhereTheyAreDrawn_data();
    void controlsStandWhereTheyAreDrawn();
    void opensWithItsCaptionAFullBarAndAnEmptyLog();
    void buttonShowsItsWholeLabelAtAnyPlatformFont_data();
    void buttonShowsItsWholeLabelAtAnyPlatformFont();
    void cannotBeResizedMinimizedOrMaximized();
    void opensCentredOnTheScreen();
    void buttonHasFocusAndTabMovesToTheLog();
    void logIsReadOnlyWrapsAndScrollsVertically();
    void logCanBeSelectedAndCopiedByKeyboard();
    void spaceAndEnterOnTheButtonStartARun_data();
    void spaceAndEnterOnTheButtonStartARun();
    void wholeRunWithOurLibraryEndsAtHundredPercentWithNineLines();
    void refusedStoreRaisesBoxesTitledHarnoxWithOnlyOk();
    void barOnScreenIsAFreshlyPaintedBarWheneverABoxOpensAndAtTheEnd();
    void logBoxShowsItsFrameOnEverySide();
    void barAndLogAreReadAsAProgressBarAndANamedLog();
    void logShowsItsLastLineAfterARun_data();
    void logShowsItsLastLineAfterARun();
    void logScrolledUpStaysUntilTheNextRun();
    void missingLibraryShowsWhyAndTheNextPressTriesAgain();
};

void Form1Test::controlsStandWhereTheyAreDrawn_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::newRow("bar") << "bar" << QRect(6, 8, 500, 17);
    QTest::newRow("STARTBUTTON") << "STARTBUTTON" << QRect(180, 34, 165, 31);
    QTest::newRow("SEE") << "SEE" << QRect(6, 74, 501, 69);
}

void Form1Test::controlsStandWhereTheyAreDrawn() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    blocklib::Binding library(blocklib::Binding::standardCandidates());
    Form1 window(library);
    auto* control = window.findChild<QWidget*>(name);
    QVERIFY(control != nullptr);
    QCOMPARE(control->geometry(), geometry);
}

void Form1Test::opensWithItsCaptionAFullBarAndAnEmptyLog() {
    blocklib::Binding library(blocklib::Binding::standardCandidates());
    Form1 window(library);
    QCOMPARE(window.windowTitle(), qtexts::kWindowTitle);
    QCOMPARE(window.findChild<QWidget*>("bar")->width(), 500);
    QCOMPARE(window.findChild<QPushButton*>("STARTBUTTON")->text(), qtexts::kStartButton);
    auto* log = window.findChild<QPlainTextEdit*>("SEE");
    QVERIFY(log->toPlainText().isEmpty());
    const QImage shot = window.grab().toImage();
    QCOMPARE(shot.pixelColor(256, 16), QColor(0, 0, 255));
    QCOMPARE(shot.pixelColor(6, 8), QColor(Qt::black));
}

// How wide the dark pixels of a button's label spread, leaving out the button's own border.
int labelInkWidth(const QImage& button) {
    constexpr int kBorder = 3;
    int left = button.width(), right = -1;
    for (int y = kBorder; y < button.height() - kBorder; ++y) {
        for (int x = kBorder; x < button.width() - kBorder; ++x) {
            if (button.pixelColor(x, y).lightness() >= 128) continue;
            left = std::min(left, x);
            right = std::max(right, x);
        }
    }
    return right < left ? 0 : right - left + 1;
}

void Form1Test::buttonShowsItsWholeLabelAtAnyPlatformFont_data() {
    QTest::addColumn<qreal>("points");
    QTest::addColumn<int>("pixels");
    QTest::newRow("Qt's own font") << 0.0 << 0;
    QTest::newRow("10 pt") << 10.0 << 0;
    QTest::newRow("11 pt, GNOME's usual") << 11.0 << 0;
    QTest::newRow("12 pt") << 12.0 << 0;
    QTest::newRow("14 pt") << 14.0 << 0;
    QTest::newRow("a font given in pixels, 17 px") << 0.0 << 17;
}

// The design sets no font: the platform's serves, and where the label does not fit the button
// at it, the label alone shrinks to the largest point size that fits.
void Form1Test::buttonShowsItsWholeLabelAtAnyPlatformFont() {
    QFETCH(qreal, points);
    QFETCH(int, pixels);
    const QFont original = QApplication::font();
    QFont platform = original;
    if (points > 0) platform.setPointSizeF(points);
    if (pixels > 0) platform.setPixelSize(pixels);
    QApplication::setFont(platform);
    const auto restore = qScopeGuard([&] { QApplication::setFont(original); });
    blocklib::Binding library(onlyFault("no_reserve"));
    Form1 window(library);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    auto* button = window.findChild<LabelFittingButton*>(QStringLiteral("STARTBUTTON"));
    QCOMPARE(button->geometry(), QRect(180, 34, 165, 31));
    const QFont shown = button->font();
    QCOMPARE(shown.family(), platform.family());
    QVERIFY2(button->labelFits(shown),
             qPrintable(QStringLiteral("the label does not fit at %1").arg(shown.toString())));
    if (shown == platform) {
        QVERIFY2(!button->testAttribute(Qt::WA_SetFont), "a font is set where the platform's fits");
    } else {
        // Shrunk, and by no more than it had to: one step larger does not fit.
        QFont larger = shown;
        if (pixels > 0) {
            QVERIFY(shown.pixelSize() < platform.pixelSize());
            larger.setPixelSize(shown.pixelSize() + 1);
        } else {
            QVERIFY(shown.pointSizeF() < platform.pointSizeF());
            larger.setPointSizeF(shown.pointSizeF() + 0.25);
        }
        QVERIFY2(!button->labelFits(larger),
                 qPrintable(QStringLiteral("shrunk to %1, but %2 fits as well")
                                .arg(shown.toString(), larger.toString())));
    }

    // On the screen, the label spreads as wide as on a button wide enough for any label. Where
    // the label is centred on half a pixel, its antialiased edge may differ by one; a label cut
    // by the button loses a character's width.
    QPushButton wide(button->text());
    wide.setFont(shown);
    wide.resize(4 * button->width(), button->height());
    const int inkSeen = labelInkWidth(button->grab().toImage());
    const int inkWhole = labelInkWidth(wide.grab().toImage());
    QVERIFY(inkWhole > 0);
    QVERIFY2(qAbs(inkSeen - inkWhole) <= 1,
             qPrintable(QStringLiteral("the label's ink is %1 pixels wide on the button, %2 whole")
                            .arg(inkSeen)
                            .arg(inkWhole)));
}

void Form1Test::cannotBeResizedMinimizedOrMaximized() {
    blocklib::Binding library(blocklib::Binding::standardCandidates());
    Form1 window(library);
    QCOMPARE(window.size(), QSize(513, 150));
    QCOMPARE(window.minimumSize(), QSize(513, 150));
    QCOMPARE(window.maximumSize(), QSize(513, 150));
    const Qt::WindowFlags flags = window.windowFlags();
    QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    window.resize(800, 600);
    QCOMPARE(window.size(), QSize(513, 150));
}

void Form1Test::opensCentredOnTheScreen() {
    blocklib::Binding library(blocklib::Binding::standardCandidates());
    Form1 window(library);
    window.centreOnScreen();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect screen = window.screen()->geometry();
    const QPoint offset = window.geometry().center() - screen.center();
    QVERIFY2(qAbs(offset.x()) <= 1 && qAbs(offset.y()) <= 1,
             qPrintable(QStringLiteral("off centre by %1,%2").arg(offset.x()).arg(offset.y())));
}

void Form1Test::buttonHasFocusAndTabMovesToTheLog() {
    blocklib::Binding library(blocklib::Binding::standardCandidates());
    Form1 window(library);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto* button = window.findChild<QPushButton*>("STARTBUTTON");
    auto* log = window.findChild<QWidget*>("SEE");
    QCOMPARE(QApplication::focusWidget(), button);
    QTest::keyClick(button, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), log);
    QTest::keyClick(log, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), button);
    QCOMPARE(window.findChild<QWidget*>("bar")->focusPolicy(), Qt::NoFocus);
}

void Form1Test::logIsReadOnlyWrapsAndScrollsVertically() {
    blocklib::Binding library(onlyFault("keeps_every_byte"));
    Form1 window(library);
    window.show();
    auto* log = window.findChild<QPlainTextEdit*>("SEE");
    QVERIFY(log->isReadOnly());
    QCOMPARE(log->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(log->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(log->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff);

    QTest::keyClick(window.findChild<QPushButton*>("STARTBUTTON"), Qt::Key_Space);
    const QString before = log->toPlainText();
    QTest::keyClicks(log, QStringLiteral("typed"));
    QCOMPARE(log->toPlainText(), before);
    QVERIFY2(log->verticalScrollBar()->maximum() > 0, "nine lines overflow the box's height");
}

void Form1Test::logCanBeSelectedAndCopiedByKeyboard() {
    blocklib::Binding library(onlyFault("no_reserve"));
    Form1 window(library);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(window.findChild<QPushButton*>("STARTBUTTON"), Qt::Key_Space);
    auto* log = window.findChild<QPlainTextEdit*>("SEE");
    QApplication::clipboard()->clear();
    QTest::keyClick(log, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(log, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(),
             QString::fromStdU16String(harnox::testing::notReservedLog()).replace("\r\n", "\n"));
}

void Form1Test::spaceAndEnterOnTheButtonStartARun_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Space") << int(Qt::Key_Space);
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
}

void Form1Test::spaceAndEnterOnTheButtonStartARun() {
    QFETCH(int, key);
    blocklib::Binding library(onlyFault("no_reserve"));
    Form1 window(library);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    auto* log = window.findChild<QPlainTextEdit*>("SEE");
    QCOMPARE(log->toPlainText(),
             QString::fromStdU16String(harnox::testing::notReservedLog()).replace("\r\n", "\n"));
    QCOMPARE(window.windowTitle(), qtexts::kWindowTitle);
    QCOMPARE(window.findChild<QWidget*>("bar")->width(), 500);
}

void Form1Test::wholeRunWithOurLibraryEndsAtHundredPercentWithNineLines() {
    blocklib::Binding library(blocklib::Binding::standardCandidates());
    Form1 window(library);
    window.show();
    BoxWatcher boxes(&window);
    QTest::mouseClick(window.findChild<QPushButton*>("STARTBUTTON"), Qt::LeftButton);

    QVERIFY(boxes.seen.isEmpty());
    QCOMPARE(window.windowTitle(),
             QString::fromStdU16String(harnox::testing::progressCaption(100)));
    QCOMPARE(window.findChild<QWidget*>("bar")->width(), 500);
    auto* log = window.findChild<QPlainTextEdit*>("SEE");
    QCOMPARE(log->document()->blockCount(), 9);
    QCOMPARE(log->toPlainText(), QString(kHealthyLog).replace("\r\n", "\n"));
    QCOMPARE(static_cast<LogBox*>(log)->text(), kHealthyLog);
}

void Form1Test::refusedStoreRaisesBoxesTitledHarnoxWithOnlyOk() {
    blocklib::Binding library(onlyFault("refuse_one"));
    Form1 window(library);
    window.show();
    BoxWatcher boxes(&window);
    QTest::mouseClick(window.findChild<QPushButton*>("STARTBUTTON"), Qt::LeftButton);

    // The store at 2,500,000 is refused, and the byte that was never stored reads back as 0.
    // The boxes come before that index's progress point, so the display stands at 2,490,000.
    QVERIFY(boxes.seen.size() == 1 || boxes.seen.size() == 2);
    QCOMPARE(boxes.seen.front().text, qtexts::kStoreRefused);
    if (boxes.seen.size() == 2) QCOMPARE(boxes.seen.back().text, qtexts::kMismatch);
    for (const auto& box : boxes.seen) {
        QCOMPARE(box.title, qtexts::kApplicationTitle);
        QVERIFY(box.okOnly);
        QVERIFY(box.modal);
        QCOMPARE(box.caption, QString::fromStdU16String(harnox::testing::progressCaption(50)));
        QCOMPARE(box.barWidth, 249);
        QCOMPARE(box.barValue, 50);
    }
    const qint64 lostBytes = boxes.seen.size() - 1;
    QCOMPARE(static_cast<LogBox*>(window.findChild<QPlainTextEdit*>("SEE"))->text(),
             QString::fromStdU16String(harnox::testing::failedLog(1, lostBytes)));
    QCOMPARE(window.windowTitle(),
             QString::fromStdU16String(harnox::testing::progressCaption(100)));
}

// The bar is painted only where it changed, and at most once a frame. Whatever that leaves on
// the screen when a box opens over it and when the run is over must be the bar as a full paint
// draws it: an old outline column left standing, or a strip painted short, shows up here.
void Form1Test::barOnScreenIsAFreshlyPaintedBarWheneverABoxOpensAndAtTheEnd() {
    blocklib::Binding library(onlyFault("refuse_several"));
    Form1 window(library);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    BoxWatcher boxes(&window);
    QTest::mouseClick(window.findChild<QPushButton*>("STARTBUTTON"), Qt::LeftButton);

    QList<int> widths;
    for (const auto& box : boxes.seen) {
        if (box.text != qtexts::kStoreRefused) continue;
        widths.append(box.barWidth);
        const QString difference =
            firstDifference(box.barArea, freshlyPaintedBarArea(box.barWidth));
        QVERIFY2(difference.isEmpty(),
                 qPrintable(QStringLiteral("with the box over a bar %1 wide, %2")
                                .arg(box.barWidth)
                                .arg(difference)));
    }
    QCOMPARE(widths, QList<int>({500, 0, 1, 2, 249, 250, 499}));
    const QString difference = firstDifference(barAreaOnScreen(window), freshlyPaintedBarArea(500));
    QVERIFY2(difference.isEmpty(), qPrintable(QStringLiteral("after the run, ") + difference));
}

// The darkest of the device pixels that make up the outermost logical pixel of an area, at
// the middle of one of its sides.
QColor darkestOnSide(const QImage& area, qreal ratio, Qt::Edge side) {
    const int depth = qCeil(ratio);
    const int middleX = area.width() / 2, middleY = area.height() / 2;
    QColor darkest(Qt::white);
    for (int step = 0; step < depth; ++step) {
        QPoint pixel;
        switch (side) {
            case Qt::LeftEdge:
                pixel = {step, middleY};
                break;
            case Qt::RightEdge:
                pixel = {area.width() - 1 - step, middleY};
                break;
            case Qt::TopEdge:
                pixel = {middleX, step};
                break;
            case Qt::BottomEdge:
                pixel = {middleX, area.height() - 1 - step};
                break;
        }
        const QColor colour = area.pixelColor(pixel);
        if (colour.lightness() < darkest.lightness()) darkest = colour;
    }
    return darkest;
}

// The log box's frame lies on its outermost logical pixel. At a device pixel ratio that is not
// whole, the text area inside may cover the device pixels that the style drew it on; each side
// must still show it, darker than the window around it, before a run and after one.
void Form1Test::logBoxShowsItsFrameOnEverySide() {
    blocklib::Binding library(onlyFault("keeps_every_byte"));
    Form1 window(library);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect logArea = window.findChild<QWidget*>(QStringLiteral("SEE"))->geometry();
    const QColor background = window.palette().color(QPalette::Window);
    const QList<std::pair<Qt::Edge, const char*>> sides = {{Qt::LeftEdge, "left"},
                                                           {Qt::TopEdge, "top"},
                                                           {Qt::RightEdge, "right"},
                                                           {Qt::BottomEdge, "bottom"}};
    for (const char* when : {"before a run", "after a run"}) {
        const QImage seen = areaOnScreen(window, logArea);
        for (const auto& [side, name] : sides) {
            const QColor frame = darkestOnSide(seen, window.devicePixelRatioF(), side);
            QVERIFY2(frame.lightness() < background.lightness(),
                     qPrintable(QStringLiteral("%1, the %2 side shows %3 where the window is %4")
                                    .arg(QLatin1String(when), QLatin1String(name), frame.name(),
                                         background.name())));
        }
        QTest::mouseClick(window.findChild<QPushButton*>("STARTBUTTON"), Qt::LeftButton);
    }
}

void Form1Test::barAndLogAreReadAsAProgressBarAndANamedLog() {
    blocklib::Binding library(onlyFault("keeps_every_byte"));
    Form1 window(library);
    window.show();
    QAccessibleInterface* bar =
        QAccessible::queryAccessibleInterface(window.findChild<QWidget*>(QStringLiteral("bar")));
    QVERIFY(bar != nullptr);
    QCOMPARE(bar->role(), QAccessible::ProgressBar);
    QCOMPARE(bar->text(QAccessible::Name), qtexts::kBarAccessibleName);
    QAccessibleValueInterface* value = bar->valueInterface();
    QVERIFY(value != nullptr);
    QCOMPARE(value->minimumValue().toInt(), 0);
    QCOMPARE(value->maximumValue().toInt(), 100);
    QCOMPARE(value->currentValue().toInt(), 100);
    QAccessibleInterface* log =
        QAccessible::queryAccessibleInterface(window.findChild<QWidget*>(QStringLiteral("SEE")));
    QCOMPARE(log->text(QAccessible::Name), qtexts::kLogAccessibleName);

    QTest::mouseClick(window.findChild<QPushButton*>("STARTBUTTON"), Qt::LeftButton);
    QCOMPARE(value->currentValue().toInt(), 100);
}

void Form1Test::logShowsItsLastLineAfterARun_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("log");
    QTest::newRow("healthy") << "keeps_every_byte" << kHealthyLog;
    QTest::newRow("with a lost byte")
        << "corrupt_one" << QString::fromStdU16String(harnox::testing::failedLog(0, 1));
}

void Form1Test::logShowsItsLastLineAfterARun() {
    QFETCH(QString, fault);
    QFETCH(QString, log);
    blocklib::Binding library(onlyFault(qPrintable(fault)));
    Form1 window(library);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    BoxWatcher boxes(&window);
    QTest::mouseClick(window.findChild<QPushButton*>("STARTBUTTON"), Qt::LeftButton);

    auto* see = window.findChild<QPlainTextEdit*>("SEE");
    QCOMPARE(static_cast<LogBox*>(see)->text(), log);
    QVERIFY2(see->verticalScrollBar()->maximum() > 0, "the log is taller than the box");
    QCOMPARE(see->verticalScrollBar()->value(), see->verticalScrollBar()->maximum());
    QVERIFY(showsLineAt(see, QTextCursor::End));
    QVERIFY2(!showsLineAt(see, QTextCursor::Start), "the first line has scrolled out of view");
    QVERIFY(see->isReadOnly());
}

void Form1Test::logScrolledUpStaysUntilTheNextRun() {
    blocklib::Binding library(onlyFault("keeps_every_byte"));
    Form1 window(library);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto* button = window.findChild<QPushButton*>("STARTBUTTON");
    auto* see = window.findChild<QPlainTextEdit*>("SEE");
    QTest::keyClick(button, Qt::Key_Space);
    QVERIFY(showsLineAt(see, QTextCursor::End));

    see->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    // Neither time, nor a repaint, nor the keyboard's focus moving into the log pulls it down.
    QTest::qWait(50);
    window.grab();
    QTest::keyClick(button, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), see);
    QTest::qWait(50);
    QCOMPARE(see->verticalScrollBar()->value(), 0);
    QVERIFY(showsLineAt(see, QTextCursor::Start));
    QVERIFY(!showsLineAt(see, QTextCursor::End));

    QTest::keyClick(see, Qt::Key_Tab);
    QTest::keyClick(button, Qt::Key_Space);
    QCOMPARE(static_cast<LogBox*>(see)->text(), kHealthyLog);
    QCOMPARE(see->verticalScrollBar()->value(), see->verticalScrollBar()->maximum());
    QVERIFY(showsLineAt(see, QTextCursor::End));
}

void Form1Test::missingLibraryShowsWhyAndTheNextPressTriesAgain() {
    const QString folder = QDir::temp().filePath(
        QStringLiteral("harnox-form1-%1").arg(QCoreApplication::applicationPid()));
    QDir(folder).removeRecursively();
    QVERIFY(QDir().mkpath(folder));
    const QString file = folder + QStringLiteral("/libKIBRANDO.so");
    blocklib::Binding library({file.toStdString()});
    Form1 window(library);
    window.show();
    BoxWatcher boxes(&window);
    auto* button = window.findChild<QPushButton*>("STARTBUTTON");
    QTest::mouseClick(button, Qt::LeftButton);

    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen.front().title, qtexts::kApplicationTitle);
    QVERIFY(boxes.seen.front().text.startsWith(qtexts::kLibraryNotLoaded.arg(u"libKIBRANDO.so")));
    QVERIFY(window.isVisible());

    QVERIFY(QFile::copy(faultLibrary("keeps_every_byte"), file));
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(window.windowTitle(),
             QString::fromStdU16String(harnox::testing::progressCaption(100)));
    QDir(folder).removeRecursively();
}

}  // namespace

QTEST_MAIN(Form1Test)
#include "form1_test.moc"
