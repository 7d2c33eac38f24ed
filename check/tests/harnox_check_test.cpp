// Runs the real harnox-check against our library and the fault libraries, and checks its exit
// status, its counts, its reports, its usage errors, and that its log is the window's.
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>
#include <cstdio>
#include <cstdlib>

#include "binding.h"
#include "byteatindex.h"
#include "consoleview.h"
#include "expectedlog.h"
#include "faultlibrary.h"
#include "form1.h"

namespace {

using harnox::testing::byteAtIndex;

QString faultLibrary(const char* fault) {
    return QString::fromStdString(harnox::testing::faultLibrary(fault).string());
}

struct Finished {
    int exitStatus = -1;
    QString out;
    QString err;
};

Finished runCheck(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral(HARNOX_CHECK), arguments);
    if (!process.waitForFinished(120000)) return {};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

QJsonObject jsonSummary(const Finished& finished) {
    return QJsonDocument::fromJson(finished.out.toUtf8()).object();
}

// The log a window shows after one press with this library, line by line. Each message box the
// run raises is answered as soon as it opens.
QString windowLog(const std::filesystem::path& library) {
    blocklib::Binding binding({library});
    Form1 window(binding);
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            box->done(QMessageBox::Ok);
        }
    });
    answerer.start(0);
    window.findChild<QPushButton*>(QStringLiteral("STARTBUTTON"))->click();
    QString log =
        static_cast<LogBox*>(window.findChild<QPlainTextEdit*>(QStringLiteral("SEE")))->text();
    return log.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

class HarnoxCheckTest : public QObject {
    Q_OBJECT

private slots:
    void exitStatusAndCountsFollowTheLibrary_data();
    void exitStatusAndCountsFollowTheLibrary();
    void usageErrorsExitWith64AndSayWhy_data();
    void usageErrorsExitWith64AndSayWhy();
    void helpAndVersionExitWithZero();
    void reportsGiveTheIndexAndBothBytesUpToTheLimit();
    void seedRepeatsItsOwnSequence();
    void sizeSetsTheBlockAndTheIndicesRun();
    void logOnStandardOutputIsTheWindowsLog_data();
    void logOnStandardOutputIsTheWindowsLog();
    void progressBarRedrawsInPlaceAndGivesWayToReports();
};

void HarnoxCheckTest::exitStatusAndCountsFollowTheLibrary_data() {
    QTest::addColumn<QString>("library");
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<qint64>("refused");
    QTest::addColumn<qint64>("differing");

    const qint64 lostByte = byteAtIndex(2500000) != 0 ? 1 : 0;
    QTest::newRow("faithful") << faultLibrary("faithful") << 0 << "completed" << 0ll << 0ll;
    QTest::newRow("reserved as -1")
        << faultLibrary("reserve_returns_minus_one") << 0 << "completed" << 0ll << 0ll;
    QTest::newRow("refuses one store")
        << faultLibrary("refuse_one") << 1 << "completed" << 1ll << lostByte;
    QTest::newRow("corrupts one byte")
        << faultLibrary("corrupt_one") << 1 << "completed" << 0ll << 1ll;
    QTest::newRow("cannot reserve")
        << faultLibrary("no_reserve") << 2 << "not_reserved" << 0ll << 0ll;
    QTest::newRow("lacks GetData")
        << faultLibrary("no_getdata") << 2 << "library_failed" << 0ll << 0ll;
    QTest::newRow("missing file") << faultLibrary("empty") << 2 << "library_failed" << 0ll << 0ll;
    QTest::newRow("not a library")
        << faultLibrary("not_a_library") << 2 << "library_failed" << 0ll << 0ll;
    QTest::newRow("throws") << faultLibrary("throwing") << 2 << "library_failed" << 0ll << 0ll;
}

void HarnoxCheckTest::exitStatusAndCountsFollowTheLibrary() {
    QFETCH(QString, library);
    const auto finished =
        runCheck({QStringLiteral("--json"), QStringLiteral("--library"), library});
    QFETCH(int, exitStatus);
    QCOMPARE(finished.exitStatus, exitStatus);
    const auto summary = jsonSummary(finished);
    QFETCH(QString, outcome);
    QCOMPARE(summary.value(QStringLiteral("outcome")).toString(), outcome);
    QFETCH(qint64, refused);
    QFETCH(qint64, differing);
    QCOMPARE(summary.value(QStringLiteral("refused_stores")).toInteger(), refused);
    QCOMPARE(summary.value(QStringLiteral("differing_bytes")).toInteger(), differing);
    QCOMPARE(summary.value(QStringLiteral("exit_status")).toInt(), exitStatus);
    if (exitStatus == 2) {
        QVERIFY2(finished.err.contains(QStringLiteral("ブロック")), qPrintable(finished.err));
    }
}

void HarnoxCheckTest::usageErrorsExitWith64AndSayWhy_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("size below the progress steps")
        << QStringList{"--size", "499"} << QStringLiteral("サイズ「499」は使えません。");
    QTest::newRow("size beyond 32-bit indices")
        << QStringList{"--size", "2147483648"} << QStringLiteral("サイズ「2147483648」");
    QTest::newRow("size not a number") << QStringList{"--size", "5MB"} << QStringLiteral("「5MB」");
    QTest::newRow("negative seed")
        << QStringList{"--seed", "-1"} << QStringLiteral("乱数の種「-1」は使えません。");
    QTest::newRow("negative report limit")
        << QStringList{"--max-reports", "-1"} << QStringLiteral("報告の上限「-1」");
    QTest::newRow("unknown option") << QStringList{"--bogus"} << QStringLiteral("使い方の誤り");
    QTest::newRow("stray argument")
        << QStringList{"extra"} << QStringLiteral("余分な引数「extra」");
}

void HarnoxCheckTest::usageErrorsExitWith64AndSayWhy() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const auto finished = runCheck(arguments);
    QCOMPARE(finished.exitStatus, 64);
    QVERIFY2(finished.err.contains(message), qPrintable(finished.err));
    QVERIFY(finished.err.contains(QStringLiteral("harnox-check --help")));
    QVERIFY2(finished.out.isEmpty(), "nothing was run, so nothing is logged");
}

void HarnoxCheckTest::helpAndVersionExitWithZero() {
    const auto help = runCheck({QStringLiteral("--help")});
    QCOMPARE(help.exitStatus, 0);
    for (const char* option :
         {"--library", "--seed", "--size", "--max-reports", "--json", "--quiet", "--version"}) {
        QVERIFY2(help.out.contains(QString::fromLatin1(option)), option);
    }
    const auto version = runCheck({QStringLiteral("--version")});
    QCOMPARE(version.exitStatus, 0);
    QCOMPARE(version.out.trimmed(), QStringLiteral("harnox-check " HARNOX_VERSION));
}

void HarnoxCheckTest::reportsGiveTheIndexAndBothBytesUpToTheLimit() {
    const uint8_t written = byteAtIndex(4000000);
    const auto corrupt = runCheck({QStringLiteral("--library"), faultLibrary("corrupt_one")});
    QVERIFY2(corrupt.err.contains(
                 QStringLiteral("不一致：番地 4000000、書いたバイト %1、読んだバイト %2\n")
                     .arg(written)
                     .arg(written ^ 0x5a)),
             qPrintable(corrupt.err));

    // Every store refused: 1,001 refusals and a mismatch for each byte that is not 0.
    const auto refused =
        runCheck({QStringLiteral("--library"), faultLibrary("refuse_all"), QStringLiteral("--size"),
                  QStringLiteral("1000"), QStringLiteral("--max-reports"), QStringLiteral("3")});
    QCOMPARE(refused.exitStatus, 1);
    const auto reportLines = refused.err.split(u'\n').filter(QRegularExpression(
        QStringLiteral("^(代入エラー|不一致)：番地 \\d+、書いたバイト \\d+、読んだバイト \\d+$")));
    QCOMPARE(reportLines.size(), 3);
    QVERIFY(reportLines.front().startsWith(QStringLiteral("代入エラー：番地 0、")));
    bench::TestByteSource source;
    qint64 failures = 0;
    for (int index = 0; index <= 1000; ++index) failures += source.nextByte() != 0 ? 2 : 1;
    QVERIFY2(refused.err.contains(QStringLiteral("ほかに%1件の失敗がありました").arg(failures - 3)),
             qPrintable(refused.err));
}

void HarnoxCheckTest::seedRepeatsItsOwnSequence() {
    const QStringList arguments{QStringLiteral("--library"), faultLibrary("corrupt_one"),
                                QStringLiteral("--seed"), QStringLiteral("7")};
    const auto first = runCheck(arguments);
    const auto second = runCheck(arguments);
    const uint8_t written = byteAtIndex(4000000, bench::TestByteSource(7));
    const QString report = QStringLiteral("不一致：番地 4000000、書いたバイト %1、").arg(written);
    QVERIFY2(first.err.contains(report), qPrintable(first.err));
    QVERIFY2(second.err.contains(report), qPrintable(second.err));
}

void HarnoxCheckTest::sizeSetsTheBlockAndTheIndicesRun() {
    const auto finished = runCheck({QStringLiteral("--library"), faultLibrary("faithful"),
                                    QStringLiteral("--size"), QStringLiteral("1000")});
    QCOMPARE(finished.exitStatus, 0);
    QVERIFY(finished.out.contains(QStringLiteral("\t1000Byteのメモリが確保されました。")));
    QVERIFY2(finished.err.contains(QStringLiteral("実行した番地 1001個")),
             qPrintable(finished.err));
}

void HarnoxCheckTest::logOnStandardOutputIsTheWindowsLog_data() {
    QTest::addColumn<QString>("library");
    QTest::addColumn<QString>("log");
    const qint64 lostByte = byteAtIndex(2500000) != 0 ? 1 : 0;
    QTest::newRow("our library") << QStringLiteral(HARNOX_OUR_LIBRARY)
                                 << harnox::testing::healthyLog();
    QTest::newRow("refuses one store")
        << faultLibrary("refuse_one") << harnox::testing::failedLog(1, lostByte);
    QTest::newRow("corrupts one byte")
        << faultLibrary("corrupt_one") << harnox::testing::failedLog(0, 1);
    QTest::newRow("cannot reserve")
        << faultLibrary("no_reserve") << harnox::testing::notReservedLog();
}

void HarnoxCheckTest::logOnStandardOutputIsTheWindowsLog() {
    QFETCH(QString, library);
    QFETCH(QString, log);
    const auto finished = runCheck({QStringLiteral("--library"), library});
    QCOMPARE(finished.out, log.replace(QStringLiteral("\r\n"), QStringLiteral("\n")) + u'\n');
    QCOMPARE(finished.out, windowLog(library.toStdString()) + u'\n');
}

// What a stream opened in memory has received.
class MemoryStream {
public:
    MemoryStream() : stream_(open_memstream(&buffer_, &size_)) {}
    ~MemoryStream() {
        std::fclose(stream_);
        std::free(buffer_);
    }
    std::FILE* stream() { return stream_; }
    QString text() {
        std::fflush(stream_);
        return QString::fromUtf8(buffer_, static_cast<qsizetype>(size_));
    }

private:
    char* buffer_ = nullptr;
    size_t size_ = 0;
    std::FILE* stream_;
};

void HarnoxCheckTest::progressBarRedrawsInPlaceAndGivesWayToReports() {
    MemoryStream out;
    MemoryStream err;
    check::ConsoleView view(
        out.stream(), err.stream(),
        {.showLog = true, .showReports = true, .showProgressBar = true, .maxReports = 20});
    view.setLogText(QStringLiteral("first"));
    view.setBarWidth(250.0f);
    view.setBarWidth(250.0f);
    view.storeRefused(7, 200, 0);
    view.setBarWidth(500.0f);
    view.setLogText(QStringLiteral("first\r\n\r\n\tsecond"));
    view.finish();

    const QString half =
        QStringLiteral("\r[") + QString(25, u'#') + QString(25, u' ') + QStringLiteral("]  50%");
    const QString full = QStringLiteral("\r[") + QString(50, u'#') + QStringLiteral("] 100%");
    QCOMPARE(err.text(),
             half + QStringLiteral("\n代入エラー：番地 7、書いたバイト 200、読んだバイト 0\n") +
                 full + u'\n');
    QCOMPARE(out.text(), QStringLiteral("first\n\n\tsecond\n"));
}

}  // namespace

QTEST_MAIN(HarnoxCheckTest)
#include "harnox_check_test.moc"
