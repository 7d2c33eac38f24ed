// SPDX-License-Identifier: MIT
// The isolated check where the call trace cannot be shared with the child, as on a system whose
// pages are larger than the trace's: the check still runs in a child, and says only that it
// does not know where the library was.
#include <QtTest>
#include <csignal>
#include <cstdio>

#include "faultlibrary.h"
#include "isolatedcheck.h"

namespace {

check::LibraryJob jobFor(const char* fault) {
    const auto path = harnox::testing::faultLibrary(fault).string();
    check::LibraryJob job;
    job.library = {QByteArray::fromStdString(path), QString::fromStdString(path)};
    job.view.showLog = false;
    job.view.showReports = false;
    return job;
}

class IsolatedCheckTest : public QObject {
    Q_OBJECT

private slots:
    void withoutTheTraceACrashIsReportedWithoutItsPlace();
    void withoutTheTraceARunThatMovesIsNotTakenForAHang();
};

void IsolatedCheckTest::withoutTheTraceACrashIsReportedWithoutItsPlace() {
    std::FILE* sink = std::tmpfile();
    const auto outcome =
        check::checkLibraryIsolated(jobFor("crashes_in_letdata"), {sink, sink, 0, false, {}});
    std::fclose(sink);
    QVERIFY(outcome.abnormalEnd.has_value());
    QCOMPARE(outcome.abnormalEnd->kind, check::AbnormalEnd::Kind::Signal);
    QCOMPARE(outcome.abnormalEnd->signal, SIGSEGV);
    QVERIFY(!outcome.abnormalEnd->callKnown);
}

void IsolatedCheckTest::withoutTheTraceARunThatMovesIsNotTakenForAHang() {
    // Two runs of well over a second each at this size, with a limit of one second: only the
    // progress points tell the watcher that the child moves.
    auto job = jobFor("keeps_every_byte");
    job.size = 400000000;
    job.repeat = 2;
    // The run alone: retention's read-back has no progress points, so without the trace its
    // progress cannot be seen, and a limit shorter than it would stop it.
    job.tests = {check::BlockTest::Run};
    std::FILE* sink = std::tmpfile();
    const auto outcome = check::checkLibraryIsolated(job, {sink, sink, 1, false, {}});
    std::fclose(sink);
    QVERIFY(!outcome.abnormalEnd.has_value());
    QCOMPARE(outcome.runs.size(), size_t{2});
}

}  // namespace

QTEST_GUILESS_MAIN(IsolatedCheckTest)
#include "isolatedcheck_test.moc"
