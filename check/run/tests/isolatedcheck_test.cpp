// SPDX-License-Identifier: MIT
// The window's run as the runner makes it in a child: where the call trace cannot be shared with
// the child, as on a system whose pages are larger than the trace's, the check still runs, and
// says only that it does not know where the library was; and a run that the library ends is
// told from the runner's records and its tally, its failures counted past the report limit.
#include <QtTest>
#include <csignal>
#include <cstdio>

#include "check/run/isolatedcheck.h"
#include "testing/faultlib/faultlibrary.h"
#include "texts/qtexts.h"

namespace {

check::LibraryJob jobFor(const char* fault) {
    const auto path = harnox::testing::faultLibrary(fault).string();
    check::LibraryJob job;
    job.library = {path, path};
    job.view.showLog = false;
    job.view.showReports = false;
    return job;
}

// What was written to a temporary file, from its start.
QStringList linesOf(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    QByteArray bytes;
    char chunk[4096];
    for (size_t count; (count = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        bytes.append(chunk, static_cast<qsizetype>(count));
    return QString::fromUtf8(bytes).split(u'\n');
}

class IsolatedCheckTest : public QObject {
    Q_OBJECT

private slots:
    void withoutTheTraceACrashIsReportedWithoutItsPlace();
    void aRunEndedByACrashKeepsItsCountsAndItsLog_data();
    void aRunEndedByACrashKeepsItsCountsAndItsLog();
};

void IsolatedCheckTest::withoutTheTraceACrashIsReportedWithoutItsPlace() {
    std::FILE* sink = std::tmpfile();
    const auto outcome =
        check::checkRunByRunner(jobFor("crashes_in_letdata"), {sink, sink, 0, false, {}});
    std::fclose(sink);
    QVERIFY(outcome.abnormalEnd.has_value());
    QCOMPARE(outcome.abnormalEnd->kind, check::ChildEndKind::Signal);
    QCOMPARE(outcome.abnormalEnd->signal, SIGSEGV);
    QVERIFY(!outcome.abnormalEnd->callKnown);
}

void IsolatedCheckTest::aRunEndedByACrashKeepsItsCountsAndItsLog_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("repeat");
    QTest::newRow("in its first run") << "refuses_all_then_crashes" << 1;
    // The first run's failures are not the second's.
    QTest::newRow("in its second run") << "refuses_all_then_crashes_in_second_run" << 2;
}

// Two thousand refused stores, then a crash: more failures than are reported one by one, which
// are counted all the same; and with the log and the reports on one stream, the log says that
// the block was reserved before the first report, and no report lands inside a log line.
void IsolatedCheckTest::aRunEndedByACrashKeepsItsCountsAndItsLog() {
    QFETCH(QString, fault);
    QFETCH(int, repeat);
    auto job = jobFor(qPrintable(fault));
    job.view.showLog = true;
    job.view.showReports = true;
    job.tests = {check::BlockTest::Run};
    job.size = 10000;
    job.repeat = repeat;
    std::FILE* merged = std::tmpfile();
    const auto runners = check::checkRunByRunner(job, {merged, merged, 0, true, {}});
    const QStringList lines = linesOf(merged);
    std::fclose(merged);

    QVERIFY(runners.abnormalEnd.has_value());
    QCOMPARE(runners.abnormalEnd->refusedStores, 2000);
    // Its reads give back what was never stored, and are counted past the report limit too.
    QVERIFY(runners.abnormalEnd->differingBytes > job.view.maxReports);
    QVERIFY(runners.abnormalEnd->callKnown);
    QCOMPARE(runners.abnormalEnd->call.entry, bench::Entry::LetData);
    QCOMPARE(runners.abnormalEnd->call.argument, 2000);
    QCOMPARE(runners.abnormalEnd->run, repeat - 1);
    // Each run that came to its end before the crash, and no more.
    QCOMPARE(runners.runs.size(), size_t(repeat - 1));

    const QString reserved = u'\t' + QString::number(job.size) + qtexts::kReserved.toString();
    const QString reportStart = qtexts::kStoreRefused.toString() + u'：';
    const qsizetype reservedAt = lines.indexOf(reserved);
    const auto firstReport = std::find_if(lines.begin(), lines.end(), [&](const QString& line) {
        return line.startsWith(reportStart);
    });
    QVERIFY2(reservedAt >= 0 && firstReport != lines.end(), qPrintable(lines.join(u'\n')));
    QVERIFY2(reservedAt < firstReport - lines.begin(), qPrintable(lines.join(u'\n')));
    QVERIFY2(lines.contains(qtexts::kFilling.toString()), qPrintable(lines.join(u'\n')));
}

}  // namespace

QTEST_GUILESS_MAIN(IsolatedCheckTest)
#include "isolatedcheck_test.moc"
