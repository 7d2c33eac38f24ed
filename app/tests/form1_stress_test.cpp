// SPDX-License-Identifier: MIT
// Presses the button 200 times with our library and checks that the window is none the worse:
// the last run's log and caption are right, no box came up, and resident memory has not grown
// past what the first run left.
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include "app/form1.h"
#include "blocklib/binding.h"
#include "testing/support/expectedlog.h"
#include "testing/support/processmemory.h"
#include "testing/support/sanitizers.h"

namespace {

constexpr int kPresses = 200;

// What a leak of even a few hundred bytes a press would add up to over 200 presses; the rest is
// room for the allocator.
constexpr long kAllowedGrowthKiB = 256;

const QString kHealthyLog = QString::fromStdU16String(harnox::testing::healthyLog());

class Form1StressTest : public QObject {
    Q_OBJECT

private slots:
    void twoHundredPressesLeaveTheLogRightAndMemoryWhereTheFirstLeftIt();
};

void Form1StressTest::twoHundredPressesLeaveTheLogRightAndMemoryWhereTheFirstLeftIt() {
    blocklib::Binding library(blocklib::Binding::standardCandidates());
    Form1 window(library);
    window.show();
    auto* button = window.findChild<QPushButton*>(QStringLiteral("STARTBUTTON"));
    auto* log = static_cast<LogBox*>(window.findChild<QPlainTextEdit*>(QStringLiteral("SEE")));
    int boxes = 0;
    QTimer boxWatch;
    connect(&boxWatch, &QTimer::timeout, &boxWatch, [&boxes] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            ++boxes;
            box->done(QMessageBox::Ok);
        }
    });
    boxWatch.start(0);

    // Between presses the event loop runs, as it does for a user, and takes in what the run left
    // for it; left undelivered press after press, that piles up like a leak (1.3 KiB a press).
    QTest::mouseClick(button, Qt::LeftButton);
    QCoreApplication::processEvents();
    QCOMPARE(log->text(), kHealthyLog);
    const long residentAfterFirst = harnox::testing::statusKiB("VmRSS:");
    const long privateAfterFirst = harnox::testing::statusKiB("RssAnon:");
    QVERIFY(residentAfterFirst > 0);

    for (int press = 2; press <= kPresses; ++press) {
        QTest::mouseClick(button, Qt::LeftButton);
        QCoreApplication::processEvents();
    }

    QCOMPARE(boxes, 0);
    QCOMPARE(log->text(), kHealthyLog);
    QCOMPARE(log->document()->blockCount(), 9);
    QCOMPARE(window.windowTitle(),
             QString::fromStdU16String(harnox::testing::progressCaption(100)));
    QCOMPARE(window.findChild<QWidget*>(QStringLiteral("bar"))->width(), 500);

    const long residentGrowth = harnox::testing::statusKiB("VmRSS:") - residentAfterFirst;
    const long privateGrowth = harnox::testing::statusKiB("RssAnon:") - privateAfterFirst;
    qInfo("after %d presses: resident %+ld KiB, private %+ld KiB since the first", kPresses,
          residentGrowth, privateGrowth);
    if (harnox::testing::kAddressSanitizer) {
        QSKIP("AddressSanitizer holds freed memory in quarantine; resident memory says nothing");
    }
    QVERIFY2(residentGrowth <= kAllowedGrowthKiB,
             qPrintable(QStringLiteral("resident memory grew by %1 KiB").arg(residentGrowth)));
}

}  // namespace

QTEST_MAIN(Form1StressTest)
#include "form1_stress_test.moc"
