// SPDX-License-Identifier: MIT
// What harnox-check reports, made without running a library: the console's progress bar, its
// failure lines with their limit and its log lines beside them, the table that compares
// libraries, and the runs and tests told from the runner's records.
#include <QtTest>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "check/console/consoleview.h"
#include "check/report/checkreport.h"
#include "check/run/librarycheck.h"
#include "texts/qtexts.h"

Q_DECLARE_METATYPE(check::records::Result)
Q_DECLARE_METATYPE(std::optional<bench::LibraryFailure>)
Q_DECLARE_METATYPE(std::vector<check::records::Record>)

namespace {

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

// A failure as the console reports it on a line of its own.
QString failureReport(QStringView what, qint64 index, int written, int read) {
    return qtexts::kFailureReport.toString().arg(what).arg(index).arg(written).arg(read);
}

check::records::Result completedRun(int64_t indices, int64_t refused, int64_t differing,
                                    int64_t nanoseconds) {
    return {{check::TestResult::Outcome::Completed, refused + differing, refused, differing, 0,
             indices, nanoseconds},
            check::BlockTest::Run,
            1};
}

check::LibraryOutcome outcomeOf(const QString& library, std::vector<check::records::Result> runs) {
    check::LibraryOutcome outcome;
    outcome.library = library.toStdString();
    outcome.runs = std::move(runs);
    return outcome;
}

class CheckReportTest : public QObject {
    Q_OBJECT

private slots:
    void progressBarRedrawsInPlaceAndGivesWayToReports();
    void reportsStopAtTheLimitAndTheRestAreCounted_data();
    void reportsStopAtTheLimitAndTheRestAreCounted();
    void logLinesLeaveWholeWhereAsked_data();
    void logLinesLeaveWholeWhereAsked();
    void comparisonTableGivesEachLibraryItsVerdictAndRatioToTheFastest();
    void runRecordsMakeTheRunsMeasure_data();
    void runRecordsMakeTheRunsMeasure();
    void testRecordGoesToTheTestsNotToTheRuns();
};

void CheckReportTest::progressBarRedrawsInPlaceAndGivesWayToReports() {
    MemoryStream out;
    MemoryStream err;
    check::ConsoleView view(
        out.stream(), err.stream(),
        {.showLog = true, .showReports = true, .showProgressBar = true, .maxReports = 20});
    view.setLogText(u"first");
    view.showProgress({250, 500, 50});
    view.showProgress({250, 500, 50});
    view.storeRefused(7, 200, 0);
    view.showProgress({500, 500, 100});
    view.setLogText(u"first\r\n\r\n\tsecond");
    view.finish();

    const QString half =
        QStringLiteral("\r[") + QString(25, u'#') + QString(25, u' ') + QStringLiteral("]  50%");
    const QString full = QStringLiteral("\r[") + QString(50, u'#') + QStringLiteral("] 100%");
    QCOMPARE(err.text(),
             half + u'\n' + failureReport(qtexts::kStoreRefused, 7, 200, 0) + u'\n' + full + u'\n');
    QCOMPARE(out.text(), QStringLiteral("first\n\n\tsecond\n"));
}

void CheckReportTest::reportsStopAtTheLimitAndTheRestAreCounted_data() {
    QTest::addColumn<int>("maxReports");
    QTest::addColumn<int>("failures");
    QTest::newRow("under the limit") << 3 << 2;
    QTest::newRow("exactly at the limit") << 3 << 3;
    QTest::newRow("one past the limit") << 3 << 4;
    QTest::newRow("no reports at all") << 0 << 5;
}

void CheckReportTest::reportsStopAtTheLimitAndTheRestAreCounted() {
    QFETCH(int, maxReports);
    QFETCH(int, failures);
    MemoryStream out;
    MemoryStream err;
    check::ConsoleView view(out.stream(), err.stream(),
                            {.showLog = false, .showReports = true, .maxReports = maxReports});
    // Refused stores and differing bytes share the one limit.
    for (int index = 0; index < failures; ++index) {
        if (index % 2 == 0) {
            view.storeRefused(index, 200, 0);
        } else {
            view.byteDiffers(index, 200, 0);
        }
    }
    view.finish();

    // Each failure up to the limit in the order found, then one line that counts the rest.
    QStringList expected;
    for (int index = 0; index < std::min(maxReports, failures); ++index) {
        expected << failureReport(index % 2 == 0 ? qtexts::kStoreRefused : qtexts::kMismatch, index,
                                  200, 0);
    }
    if (failures > maxReports)
        expected << qtexts::kMoreFailures.toString().arg(failures - maxReports);
    QCOMPARE(err.text().split(u'\n', Qt::SkipEmptyParts), expected);
    QVERIFY2(out.text().isEmpty(), "reports go to standard error only");
}

void CheckReportTest::logLinesLeaveWholeWhereAsked_data() {
    QTest::addColumn<bool>("wholeLines");
    QTest::addColumn<QStringList>("logTexts");  // the log as it grows; "" stands for a report
    QTest::addColumn<QString>("shown");         // the log and the reports on one stream
    const QString report = failureReport(qtexts::kStoreRefused, 7, 200, 0) + u'\n';
    QTest::newRow("a line that comes in pieces waits for its end")
        << true << QStringList{"start", "", "start\r\n\tmore"}
        << report + QStringLiteral("start\n\tmore\n");
    QTest::newRow("a line break split between two pieces")
        << true << QStringList{"a\r", "a\r\nb"} << QStringLiteral("a\nb\n");
    QTest::newRow("without whole lines, each piece goes at once")
        << false << QStringList{"start", "", "start\r\n\tmore"}
        << QStringLiteral("start") + report + QStringLiteral("\n\tmore\n");
}

void CheckReportTest::logLinesLeaveWholeWhereAsked() {
    QFETCH(bool, wholeLines);
    QFETCH(QStringList, logTexts);
    QFETCH(QString, shown);
    MemoryStream both;
    check::ConsoleView view(both.stream(), both.stream(),
                            {.showLog = true, .showReports = true, .wholeLogLines = wholeLines});
    for (const QString& text : logTexts) {
        if (text.isEmpty()) {
            view.storeRefused(7, 200, 0);
        } else {
            view.setLogText(text.toStdU16String());
        }
    }
    view.finish();
    QCOMPARE(both.text(), shown);
}

void CheckReportTest::comparisonTableGivesEachLibraryItsVerdictAndRatioToTheFastest() {
    // 10 and 25 nanoseconds an index; the others have no time.
    auto passing = outcomeOf(QStringLiteral("/lib/fast.so"), {completedRun(1001, 0, 0, 10010)});
    check::TestOutcome retention;
    retention.test = check::BlockTest::Retention;
    retention.runs.push_back({{}, check::BlockTest::Retention, 1});
    passing.tests.push_back(retention);
    auto faulty = outcomeOf(QStringLiteral("/lib/slow.so"), {completedRun(1001, 1, 2, 25025)});
    auto unusable = outcomeOf(QStringLiteral("/lib/unusable.so"), {});
    unusable.failure = bench::LibraryFailure{};
    auto crashed = outcomeOf(QStringLiteral("/lib/crashed.so"), {});
    check::AbnormalEnd end;
    end.signal = SIGSEGV;
    end.call = {bench::Entry::LetData, 500};
    crashed.abnormalEnd = end;

    const QStringList lines =
        QString::fromStdString(check::comparisonTable({passing, faulty, unusable, crashed}))
            .split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 5);
    QVERIFY2(lines[0].startsWith(qtexts::kLibraryHead.toString().append(u' ')) &&
                 lines[0].contains(qtexts::kRatioHead),
             qPrintable(lines[0]));
    // Library, verdict, the run's two counts, its time and ratio, and a column for each test
    // that the first library had.
    struct Row {
        QString library, verdict, refused, differing, ratio;
    };
    const QString none = qtexts::kNoValue.toString();
    const QList<Row> rows{
        {"/lib/fast.so", qtexts::kPassed.toString(), "0", "0", "1.00"},
        {"/lib/slow.so", qtexts::kVerdictFaults.toString(), "1", "2", "2.50"},
        {"/lib/unusable.so", qtexts::kVerdictUnusable.toString(), "0", "0", none},
        {"/lib/crashed.so", qtexts::kVerdictAbnormalEnd.toString(), "0", "0", none}};
    for (qsizetype row = 0; row < rows.size(); ++row) {
        const QStringList cells = lines[row + 1].split(u' ', Qt::SkipEmptyParts);
        QCOMPARE(cells.size(), 7);
        QCOMPARE(cells[0], rows[row].library);
        QCOMPARE(cells[1], rows[row].verdict);
        QCOMPARE(cells[2], rows[row].refused);
        QCOMPARE(cells[3], rows[row].differing);
        QCOMPARE(cells[5], rows[row].ratio);
    }
    QCOMPARE(lines[1].split(u' ', Qt::SkipEmptyParts)[6],
             qtexts::kVerdictWithCount.toString().arg(qtexts::kPassed).arg(0));
    QCOMPARE(lines[2].split(u' ', Qt::SkipEmptyParts)[6], none);
}

using Records = std::vector<check::records::Record>;

// What the run tells from the records, with nothing shown.
check::LibraryOutcome outcomeFrom(const Records& records) {
    check::LibraryJob job;
    job.view.showLog = false;
    job.view.showReports = false;
    MemoryStream out;
    check::LibraryOutcome outcome;
    check::RecordedRun recorded(job, out.stream(), out.stream());
    for (const auto& record : records) recorded.take(record, outcome);
    return outcome;
}

void CheckReportTest::runRecordsMakeTheRunsMeasure_data() {
    QTest::addColumn<Records>("records");
    QTest::addColumn<std::optional<check::records::Result>>("run");
    QTest::addColumn<std::optional<bench::LibraryFailure>>("failure");
    const check::records::Started started{check::BlockTest::Run, 1};
    const auto withFailures = completedRun(5000001, 1, 2, 123456789);
    QTest::newRow("completed, with failures")
        << Records{started, withFailures} << std::optional(withFailures)
        << std::optional<bench::LibraryFailure>();
    // Beyond 32 bits, as counts over many runs of the largest block are.
    const auto many = completedRun(int64_t{3} << 32, (int64_t{1} << 32) + 1, (int64_t{1} << 33) + 3,
                                   int64_t{1} << 40);
    QTest::newRow("counts beyond 32 bits")
        << Records{started, many} << std::optional(many) << std::optional<bench::LibraryFailure>();
    auto notReserved = completedRun(0, 0, 0, 5);
    notReserved.outcome = check::TestResult::Outcome::NotReserved;
    QTest::newRow("not reserved") << Records{started, notReserved} << std::optional(notReserved)
                                  << std::optional<bench::LibraryFailure>();
    QTest::newRow("entry not found, before the run")
        << Records{check::records::Unusable{check::records::Unusable::Kind::EntryNotFound,
                                            "/lib/libKIBRANDO.so", "GetData",
                                            "undefined symbol: GetData"}}
        << std::optional<check::records::Result>()
        << std::optional(bench::LibraryFailure{bench::LibraryFailure::Kind::EntryNotFound,
                                               "/lib/libKIBRANDO.so", "GetData",
                                               "undefined symbol: GetData"});
    QTest::newRow("exception, in the run")
        << Records{started, check::records::Unusable{check::records::Unusable::Kind::Exception,
                                                     "/lib/libKIBRANDO.so", "LetData", "no block"}}
        << std::optional<check::records::Result>()
        << std::optional(bench::LibraryFailure{bench::LibraryFailure::Kind::Exception,
                                               "/lib/libKIBRANDO.so", "LetData", "no block"});
}

void CheckReportTest::runRecordsMakeTheRunsMeasure() {
    QFETCH(Records, records);
    QFETCH(std::optional<check::records::Result>, run);
    QFETCH(std::optional<bench::LibraryFailure>, failure);
    const check::LibraryOutcome outcome = outcomeFrom(records);

    QVERIFY(outcome.tests.empty());
    QCOMPARE(outcome.runs.size(), size_t(run ? 1 : 0));
    if (run) QVERIFY(outcome.runs.front() == *run);
    QCOMPARE(outcome.failure.has_value(), failure.has_value());
    if (failure) {
        QCOMPARE(outcome.failure->kind, failure->kind);
        QCOMPARE(outcome.failure->file, failure->file);
        QCOMPARE(outcome.failure->entry, failure->entry);
        QCOMPARE(outcome.failure->reason, failure->reason);
    }
    QCOMPARE(check::runCount(outcome), 1);
}

// Retention's records, made with the run on its block, are retention's: they neither add a run
// nor change the run's counts.
void CheckReportTest::testRecordGoesToTheTestsNotToTheRuns() {
    const check::records::Result retained{
        {check::TestResult::Outcome::Completed, 3, 0, 3, 1, 5000001, 7},
        check::BlockTest::Retention,
        1};
    const check::LibraryOutcome outcome = outcomeFrom(
        {check::records::Started{check::BlockTest::Run, 1}, completedRun(5000001, 1, 0, 9),
         check::records::Started{check::BlockTest::Retention, 1}, retained});
    QCOMPARE(outcome.runs.size(), size_t{1});
    QCOMPARE(outcome.runs.front().refusedStores, 1);
    QCOMPARE(outcome.tests.size(), size_t{1});
    QCOMPARE(outcome.tests.front().test, check::BlockTest::Retention);
    QCOMPARE(outcome.tests.front().runs.size(), size_t{1});
    QVERIFY(outcome.tests.front().runs.front() == retained);
    QVERIFY(!outcome.tests.front().inProgress);
}

}  // namespace

QTEST_GUILESS_MAIN(CheckReportTest)
#include "checkreport_test.moc"
