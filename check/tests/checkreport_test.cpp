// SPDX-License-Identifier: MIT
// What harnox-check reports, made without running a library: the console's progress bar, its
// failure lines with their limit and its log lines beside them, the table that compares
// libraries, and the lines in which the child hands its runs to the parent.
#include <QtTest>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "checkreport.h"
#include "consoleview.h"
#include "librarycheck.h"
#include "qtexts.h"

// Registers RunMeasure with Qt's meta-type system so it can be a QTest data column, as in the
// run-line rows.
Q_DECLARE_METATYPE(check::RunMeasure)

namespace {

// What a stream opened in memory has received.
class MemoryStream {
public:
    // buffer_ and size_ are declared before stream_, so their initializers run first; declared
    // after it, their defaults would overwrite what open_memstream had already set.
    MemoryStream() : stream_(open_memstream(&buffer_, &size_)) {}
    // The stream is closed before the buffer is freed, because closing flushes and can still
    // update buffer_ and size_.
    ~MemoryStream() {
        std::fclose(stream_);
        std::free(buffer_);
    }
    std::FILE* stream() { return stream_; }
    // Flushing updates buffer_ and size_ to everything written so far; size_ does not count the
    // terminating null.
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
    // Each chained arg fills the lowest remaining placeholder, so what, index, written and read go
    // into %1 to %4 in that order.
    return qtexts::kFailureReport.toString().arg(what).arg(index).arg(written).arg(read);
}

// The summary is filled in this order: outcome, refused stores, differing bytes, indices run, and
// no failure; nanoseconds is the run's elapsed time.
check::RunMeasure completedRun(int64_t indices, int64_t refused, int64_t differing,
                               qint64 nanoseconds) {
    return {{bench::RunSummary::Outcome::Completed, refused, differing, indices, std::nullopt},
            nanoseconds};
}

check::LibraryOutcome outcomeOf(const QString& library, std::vector<check::RunMeasure> runs) {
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
    void runLineCarriesTheRunToTheParent_data();
    void runLineCarriesTheRunToTheParent();
    void endLineEndsTheOutcomeWithTheFileLoaded();
    void lineCutShortByTheChildsEndIsNoRun();
    void testRecordGoesToTheTestsNotToTheRuns();
};

void CheckReportTest::progressBarRedrawsInPlaceAndGivesWayToReports() {
    MemoryStream out;
    MemoryStream err;
    check::ConsoleView view(
        out.stream(), err.stream(),
        {.showLog = true, .showReports = true, .showProgressBar = true, .maxReports = 20});
    view.setLogText(u"first");
    // The same progress twice must draw one bar only: the expected error text holds the half bar
    // once.
    view.showProgress({250, 500, 50});
    view.showProgress({250, 500, 50});
    // A report ends the bar's line with a newline so that it gets a line of its own; the next
    // progress then draws a fresh bar below it.
    view.storeRefused(7, 200, 0);
    view.showProgress({500, 500, 100});
    view.setLogText(u"first\r\n\r\n\tsecond");
    view.finish();

    // A bar is 50 cells wide: 250 of 500 fills 25 with '#' and 25 with spaces, and the percentage
    // is right-aligned in three columns, so "] 100%" lines up with "]  50%".
    const QString half =
        QStringLiteral("\r[") + QString(25, u'#') + QString(25, u' ') + QStringLiteral("]  50%");
    const QString full = QStringLiteral("\r[") + QString(50, u'#') + QStringLiteral("] 100%");
    QCOMPARE(err.text(),
             half + u'\n' + failureReport(qtexts::kStoreRefused, 7, 200, 0) + u'\n' + full + u'\n');
    // The log goes to standard output only. Each setLogText carries the whole log so far and only
    // the new part is written, so "first" appears once; CRLF becomes LF and the tab is kept.
    QCOMPARE(out.text(), QStringLiteral("first\n\n\tsecond\n"));
}

void CheckReportTest::reportsStopAtTheLimitAndTheRestAreCounted_data() {
    QTest::addColumn<int>("maxReports");
    QTest::addColumn<int>("failures");
    QTest::newRow("under the limit") << 3 << 2;
    QTest::newRow("exactly at the limit") << 3 << 3;
    QTest::newRow("one past the limit") << 3 << 4;
    // With a limit of 0, no failure gets a line of its own, and only the counting line remains.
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
        // Store refusals and byte mismatches alternate, to show that both count against the one
        // limit.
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
    // For example, a limit of 3 with 4 failures gives three report lines and then a counting line
    // for 1.
    if (failures > maxReports)
        expected << qtexts::kMoreFailures.toString().arg(failures - maxReports);
    // SkipEmptyParts drops the empty piece after the last newline.
    QCOMPARE(err.text().split(u'\n', Qt::SkipEmptyParts), expected);
    QVERIFY2(out.text().isEmpty(), "reports go to standard error only");
}

void CheckReportTest::logLinesLeaveWholeWhereAsked_data() {
    QTest::addColumn<bool>("wholeLines");
    QTest::addColumn<QStringList>("logTexts");  // the log as it grows; "" stands for a report
    QTest::addColumn<QString>("shown");         // the log and the reports on one stream
    const QString report = failureReport(qtexts::kStoreRefused, 7, 200, 0) + u'\n';
    // "start" is held back until its line ends, so the report that comes in between is printed
    // before it.
    QTest::newRow("a line that comes in pieces waits for its end")
        << true << QStringList{"start", "", "start\r\n\tmore"}
        << report + QStringLiteral("start\n\tmore\n");
    // A trailing CR is held back because it may be the first half of a CRLF; once the next piece
    // completes it, a single LF is written, and finish adds the final newline after "b".
    QTest::newRow("a line break split between two pieces")
        << true << QStringList{"a\r", "a\r\nb"} << QStringLiteral("a\nb\n");
    // Without whole lines, "start" is written at once, and the report follows it on the same line.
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

// Fast runs 1001 indices in 10010 ns, which is 10 ns each; slow runs 1001 in 25025 ns, which is 25
// ns each. Its ratio is therefore 25 / 10 = 2.50.
void CheckReportTest::comparisonTableGivesEachLibraryItsVerdictAndRatioToTheFastest() {
    // 10 and 25 nanoseconds an index; the others have no time.
    auto passing = outcomeOf(QStringLiteral("/lib/fast.so"), {completedRun(1001, 0, 0, 10010)});
    check::TestOutcome retention;
    retention.test = check::BlockTest::Retention;
    retention.runs.push_back({check::BlockTest::Retention, 1});
    // The first library's single retention test gives the table its one test column.
    passing.tests.push_back(retention);
    auto faulty = outcomeOf(QStringLiteral("/lib/slow.so"), {completedRun(1001, 1, 2, 25025)});
    bench::RunSummary failed;
    // A run that carries a failure gives the verdict unusable and no ratio, even though its time
    // is 5.
    failed.failure = bench::LibraryFailure{};
    auto unusable = outcomeOf(QStringLiteral("/lib/unusable.so"), {{failed, 5}});
    auto crashed = outcomeOf(QStringLiteral("/lib/crashed.so"), {});
    check::AbnormalEnd end;
    end.signal = SIGSEGV;
    end.call = {bench::Entry::LetData, 500};
    // With no runs, the abnormal end alone, a SIGSEGV during LetData at index 500, decides the
    // verdict, and both counts show 0.
    crashed.abnormalEnd = end;

    const QStringList lines =
        QString::fromStdString(check::comparisonTable({passing, faulty, unusable, crashed}))
            .split(u'\n', Qt::SkipEmptyParts);
    // One header line, then one row for each of the four libraries.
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
        // Seven cells: library, verdict, refused, differing, time, ratio and the retention column.
        // The time cell is not compared.
        QCOMPARE(cells.size(), 7);
        QCOMPARE(cells[0], rows[row].library);
        QCOMPARE(cells[1], rows[row].verdict);
        QCOMPARE(cells[2], rows[row].refused);
        QCOMPARE(cells[3], rows[row].differing);
        QCOMPARE(cells[5], rows[row].ratio);
    }
    QCOMPARE(lines[1].split(u' ', Qt::SkipEmptyParts)[6],
             qtexts::kVerdictWithCount.toString().arg(qtexts::kPassed).arg(0));
    // The faulty library has no retention test, so its test cell shows the no-value mark.
    QCOMPARE(lines[2].split(u' ', Qt::SkipEmptyParts)[6], none);
}

void CheckReportTest::runLineCarriesTheRunToTheParent_data() {
    QTest::addColumn<check::RunMeasure>("run");
    QTest::newRow("completed, with failures") << completedRun(5000001, 1, 2, 123456789);
    // Beyond 32 bits, as counts over many runs of the largest block are.
    QTest::newRow("counts beyond 32 bits") << completedRun(
        int64_t{3} << 32, (int64_t{1} << 32) + 1, (int64_t{1} << 33) + 3, int64_t{1} << 40);
    check::RunMeasure notReserved;
    notReserved.summary.outcome = bench::RunSummary::Outcome::NotReserved;
    QTest::newRow("not reserved") << notReserved;
    check::RunMeasure missingEntry;
    missingEntry.summary.failure =
        bench::LibraryFailure{bench::LibraryFailure::Kind::EntryNotFound, "/lib/libKIBRANDO.so",
                              "GetData", "undefined symbol: GetData"};
    QTest::newRow("entry not found") << missingEntry;
    check::RunMeasure thrown;
    thrown.summary.failure = bench::LibraryFailure{bench::LibraryFailure::Kind::Exception,
                                                   "/lib/libKIBRANDO.so", "LetData", "no block"};
    // The indices run before the failure must survive beside it.
    thrown.summary.indicesRun = 17;
    QTest::newRow("exception, after some indices") << thrown;
}

void CheckReportTest::runLineCarriesTheRunToTheParent() {
    QFETCH(check::RunMeasure, run);
    const std::string line = check::encodeRunLine(run);
    // The line ends with exactly one newline, so the parent can split the child's output into
    // lines without cutting into a run.
    QVERIFY2(line.ends_with('\n') && std::count(line.begin(), line.end(), '\n') == 1, line.c_str());

    check::DecodedOutcome decoded;
    bool recordSeen = false;
    // A run line returns false, since only an end line finishes the outcome, and it never reaches
    // the record callback.
    QVERIFY(!check::decodeOutcomeLine(line, decoded,
                                      [&](const check::records::Record&) { recordSeen = true; }));
    QVERIFY(!recordSeen);
    QVERIFY(!decoded.finished);
    QCOMPARE(decoded.outcome.runs.size(), size_t{1});
    const auto& got = decoded.outcome.runs.front();
    QCOMPARE(got.elapsedNanoseconds, run.elapsedNanoseconds);
    QCOMPARE(got.summary.outcome, run.summary.outcome);
    QCOMPARE(got.summary.refusedStores, run.summary.refusedStores);
    QCOMPARE(got.summary.differingBytes, run.summary.differingBytes);
    QCOMPARE(got.summary.indicesRun, run.summary.indicesRun);
    QCOMPARE(got.summary.failure.has_value(), run.summary.failure.has_value());
    if (run.summary.failure) {
        QCOMPARE(got.summary.failure->kind, run.summary.failure->kind);
        QCOMPARE(got.summary.failure->file, run.summary.failure->file);
        QCOMPARE(got.summary.failure->entry, run.summary.failure->entry);
        QCOMPARE(got.summary.failure->reason, run.summary.failure->reason);
    }
}

void CheckReportTest::endLineEndsTheOutcomeWithTheFileLoaded() {
    check::DecodedOutcome decoded;
    const auto noRecord = [](const check::records::Record&) {};
    // Both run lines add to the same decoded outcome before the end line arrives.
    for (const auto& run : {completedRun(1001, 0, 0, 1), completedRun(1001, 1, 0, 2)}) {
        QVERIFY(!check::decodeOutcomeLine(check::encodeRunLine(run), decoded, noRecord));
    }
    check::LibraryOutcome outcome;
    outcome.loadedFile = "/usr/lib/harnox/libKIBRANDO.so";
    // The end line returns true and sets the loaded file, and the runs decoded before it are kept.
    QVERIFY(check::decodeOutcomeLine(check::encodeEndLine(outcome), decoded, noRecord));
    QVERIFY(decoded.finished);
    QCOMPARE(decoded.outcome.loadedFile, outcome.loadedFile);
    QCOMPARE(decoded.outcome.runs.size(), size_t{2});
    QCOMPARE(decoded.outcome.runs[1].summary.refusedStores, 1);
}

void CheckReportTest::lineCutShortByTheChildsEndIsNoRun() {
    const std::string whole = check::encodeRunLine(completedRun(1001, 1, 0, 2));
    check::DecodedOutcome decoded;
    bool recordSeen = false;
    const auto record = [&](const check::records::Record&) { recordSeen = true; };
    // Each prefix of 1 to size - 2 characters is fed in; none of them, nor the empty line after,
    // may add a run, finish the outcome or reach the callback.
    for (size_t length = 1; length < whole.size() - 1; ++length) {
        QVERIFY(!check::decodeOutcomeLine(whole.substr(0, length), decoded, record));
    }
    QVERIFY(!check::decodeOutcomeLine({}, decoded, record));
    QVERIFY(decoded.outcome.runs.empty());
    QVERIFY(!decoded.finished);
    QVERIFY(!recordSeen);
}

void CheckReportTest::testRecordGoesToTheTestsNotToTheRuns() {
    // A Started record for the retention test, with 2 as its second field.
    const check::records::Record sent = check::records::Started{check::BlockTest::Retention, 2};
    const std::string line = check::records::encode(sent);
    check::DecodedOutcome decoded;
    std::vector<check::records::Record> received;
    // A record line reaches the callback once and equal to what was sent, and adds no run.
    QVERIFY(!check::decodeOutcomeLine(
        line, decoded, [&](const check::records::Record& record) { received.push_back(record); }));
    QCOMPARE(received.size(), size_t{1});
    QVERIFY(received.front() == sent);
    QVERIFY(decoded.outcome.runs.empty());
    QVERIFY(!decoded.finished);
}

}  // namespace

QTEST_GUILESS_MAIN(CheckReportTest)
#include "checkreport_test.moc"
