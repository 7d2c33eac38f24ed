// SPDX-License-Identifier: MIT
// What harnox-check says about a library whose process ends after a test has done its work,
// against the real program: a run that went through keeps its counts, its log and its verdict
// whatever a later test does; a library that ends the process once a test has finished (in a
// destructor, as it is unloaded) is told as that, not located in the test's last call nor
// counted as another run; and guard blames a touch outside the block only for an end during its
// calls. The text, the summary, the JSON and the table of several libraries agree throughout.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "check/tests/qtsupport.h"
#include "testing/faultlib/faultlibrary.h"
#include "testing/support/sanitizers.h"
#include "texts/qtexts.h"

namespace {

using Finished = harnox::testing::qt::ProgramRun;

using harnox::testing::qt::runCheck;

QString library(const char* name) {
    return harnox::testing::qt::checkedLibrary(name);
}

// What a test is expected to say: its verdict, and the kind of its failure ("" for none).
struct TestExpected {
    QString verdict;
    QString failure;
};
// "name=verdict/failure,name=verdict" as the rows write them.
QMap<QString, TestExpected> testsFrom(const QString& written) {
    QMap<QString, TestExpected> tests;
    for (const QString& entry : written.split(u',', Qt::SkipEmptyParts)) {
        const QStringList nameAndRest = entry.split(u'=');
        const QStringList verdictAndFailure = nameAndRest.value(1).split(u'/');
        tests.insert(nameAndRest.value(0),
                     {verdictAndFailure.value(0), verdictAndFailure.value(1)});
    }
    return tests;
}

QString failureKind(const QJsonValue& failure) {
    return failure.isNull() ? QString() : failure.toObject().value("kind").toString();
}

QString testTitle(const QString& name) {
    const QMap<QString, QStringView> titles{{"run", qtexts::kTestRun},
                                            {"retention", qtexts::kTestRetention},
                                            {"address", qtexts::kTestAddress},
                                            {"shuffled", qtexts::kTestShuffled},
                                            {"guard", qtexts::kTestGuard}};
    return titles.value(name).toString();
}

// The line that says the library ended the process after the test, as a JSON failure says it.
QString endedAfterLine(const QString& name, const QJsonObject& failure) {
    const QString how =
        failure.value("signal").isString()
            ? qtexts::kEndedAfterTestSignalled.arg(failure.value("signal").toString())
            : qtexts::kEndedAfterTestExited.toString().arg(failure.value("status").toInt());
    return qtexts::kLabelled.arg(testTitle(name), how);
}

class CheckOutcomeTest : public QObject {
    Q_OBJECT

private slots:
    void everyReportAgreesOnWhatEachTestFound_data();
    void everyReportAgreesOnWhatEachTestFound();
};

void CheckOutcomeTest::everyReportAgreesOnWhatEachTestFound_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<int>("refused");
    QTest::addColumn<QString>("outcome");     // the JSON's, for the run
    QTest::addColumn<QString>("runFailure");  // the kind of the JSON's failure, for the run
    QTest::addColumn<QString>("tests");       // each test's verdict and failure

    const QStringList runAndRetention{"--tests", "run,retention"};
    QTest::newRow("refuses 51 stores, then crashes at retention's read-back")
        << "refuses_51_then_crashes_on_second_read" << runAndRetention << 3 << 51 << "completed"
        << ""
        << "run=failed,retention=abnormal_end/signal";
    QTest::newRow("passes the run, then crashes at retention's read-back")
        << "crashes_on_second_read" << runAndRetention << 3 << 0 << "completed"
        << ""
        << "run=passed,retention=abnormal_end/signal";
    QTest::newRow("passes the run, then exits at retention's read-back")
        << "exits_on_second_read" << runAndRetention << 3 << 0 << "completed"
        << ""
        << "run=passed,retention=abnormal_end/exited";
    QTest::newRow("passes the run, then hangs at retention's read-back")
        << "hangs_on_second_read" << runAndRetention + QStringList{"--timeout", "1"} << 3 << 0
        << "completed"
        << ""
        << "run=passed,retention=abnormal_end/timeout";

    // Every test but guard, each in a process of its own, and each of them ended after its work.
    const QStringList allButGuard{"--tests", "run,retention,address,shuffled"};
    const QString endedAfterEach =
        "run=passed/ended_after_test,retention=passed,address=passed/ended_after_test,"
        "shuffled=passed/ended_after_test";
    QTest::newRow("exits in a destructor, after each test")
        << "exits_at_unload" << allButGuard << 3 << 0 << "completed"
        << "ended_after_test" << endedAfterEach;
    QTest::newRow("crashes in a destructor, after each test")
        << "crashes_at_unload" << allButGuard << 3 << 0 << "completed"
        << "ended_after_test" << endedAfterEach;

    // guard alone: its unguarded run first, then the run under electric-fence on each side.
    const QStringList guard{"--tests", "guard"};
    QTest::newRow("guard: an exit in a destructor touched nothing")
        << "exits_at_unload" << guard << 3 << 0 << "not_run"
        << ""
        << "guard=passed/ended_after_test";
    QTest::newRow("guard: a crash in a destructor touched nothing")
        << "crashes_at_unload" << guard << 3 << 0 << "not_run"
        << ""
        << "guard=passed/ended_after_test";
    QTest::newRow("guard: a store one past the block during the run did")
        << "one_byte_overflow" << guard << 1 << 0 << "not_run"
        << ""
        << "guard=touched_memory_outside_its_block/signal";
}

void CheckOutcomeTest::everyReportAgreesOnWhatEachTestFound() {
    QFETCH(QString, fault);
    QFETCH(QStringList, options);
    QFETCH(int, exitStatus);
    QFETCH(int, refused);
    QFETCH(QString, outcome);
    QFETCH(QString, runFailure);
    QFETCH(QString, tests);
    const QString path = library(qPrintable(fault));
    const auto expectedTests = testsFrom(tests);
    const bool guarded = expectedTests.contains("guard");
    if (guarded && harnox::testing::kAddressSanitizer) {
        QSKIP("electric-fence cannot be preloaded beside the sanitizers' runtime");
    }

    const auto json = runCheck(options + QStringList{"--json", "--library", path});
    const QJsonObject summary = QJsonDocument::fromJson(json.out).object();
    if (guarded) {
        for (const auto& test : summary.value("tests").toArray()) {
            if (test.toObject().value("not_checked_because").toString() ==
                u"without_electric_fence") {
                QSKIP("electric-fence is not installed");
            }
        }
    }
    QCOMPARE(json.exitStatus, exitStatus);
    QCOMPARE(summary.value("exit_status").toInt(), exitStatus);
    QCOMPARE(summary.value("refused_stores").toInteger(), refused);
    if (outcome == u"completed") QCOMPARE(summary.value("loaded_file").toString(), path);
    QCOMPARE(summary.value("outcome").toString(), outcome);
    QCOMPARE(failureKind(summary.value("failure")), runFailure);
    QCOMPARE(summary.value("runs").toInt(), outcome == u"not_run" ? 0 : 1);

    const QJsonArray testsFound = summary.value("tests").toArray();
    QCOMPARE(testsFound.size(), expectedTests.size());
    qsizetype placesExpected = 0;
    QStringList endedAfterLines;
    for (const auto& value : testsFound) {
        const QJsonObject test = value.toObject();
        const QString name = test.value("name").toString();
        const TestExpected expected = expectedTests.value(name);
        QVERIFY2(test.value("verdict").toString() == expected.verdict,
                 qPrintable(name + QStringLiteral(": ") + test.value("verdict").toString() + u'\n' +
                            json.err));
        const QJsonValue failure = test.value("failure");
        QCOMPARE(failureKind(failure), expected.failure);
        // One run, or for guard one on each side: an end after the test is no run of its own.
        if (expected.failure.isEmpty() || expected.failure == u"ended_after_test") {
            QCOMPARE(test.value("runs").toInt(), name == u"guard" ? 2 : 1);
        }
        if (expected.failure == u"ended_after_test") {
            // No call of the test was in progress: no entry, no index.
            QVERIFY(failure.toObject().value("entry").isNull());
            QVERIFY(failure.toObject().value("index").isNull());
            endedAfterLines << endedAfterLine(name, failure.toObject());
        } else if (!expected.failure.isEmpty()) {
            ++placesExpected;
        }
    }

    const auto text = runCheck(options + QStringList{"--library", path});
    QCOMPARE(text.exitStatus, exitStatus);
    const QString totals = qtexts::kSummary.toString()
                               .arg(summary.value("refused_stores").toInteger())
                               .arg(summary.value("differing_bytes").toInteger())
                               .arg(summary.value("indices_run").toInteger());
    // Up to the elapsed time, which differs from one run to the next.
    const QString totalsStart = totals.left(totals.indexOf(u'%'));
    QVERIFY2(text.err.contains(totalsStart), qPrintable(totalsStart + u'\n' + text.err));
    if (outcome == u"completed") {
        const qint64 differing = summary.value("differing_bytes").toInteger();
        const QString runEnd =
            refused + differing == 0
                ? qtexts::kFilled.toString()
                : qtexts::kFilledWithFailures.toString().arg(refused).arg(differing);
        QVERIFY2(QString::fromUtf8(text.out).contains(runEnd), text.out.constData());
    }
    for (const QString& line : endedAfterLines) {
        QVERIFY2(text.err.contains(line), qPrintable(line + u'\n' + text.err));
    }
    // A place only for an end in a test's calls: none in a test's last call after it finished.
    QVERIFY2(text.err.count(qtexts::kPlace) == placesExpected, qPrintable(text.err));
    if (!guarded) QVERIFY2(!text.err.contains(qtexts::kTouchedOutside), qPrintable(text.err));

    if (outcome != u"completed") return;
    // The table of several libraries counts the run's refused stores as the summary does.
    const auto several =
        runCheck(options + QStringList{"--library", path, "--library", library("ours")});
    QCOMPARE(several.exitStatus, exitStatus);
    const QStringList lines = several.err.split(u'\n');
    const auto row = std::find_if(lines.begin(), lines.end(), [&](const QString& line) {
        return line.startsWith(path + u' ');
    });
    QVERIFY2(row != lines.end(), qPrintable(several.err));
    const QStringList cells = row->split(u' ', Qt::SkipEmptyParts);
    QCOMPARE(cells.value(2), QString::number(refused));
    QCOMPARE(cells.value(3), QString::number(summary.value("differing_bytes").toInteger()));
}

}  // namespace

QTEST_GUILESS_MAIN(CheckOutcomeTest)
#include "checkoutcome_test.moc"
