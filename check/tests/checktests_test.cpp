// SPDX-License-Identifier: MIT
// harnox-check's --tests, against the real program: each library that loses what it was given
// fails exactly the tests that should catch it, each test is reported apart, and the exit
// status is the worst of them.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "check/tests/qtsupport.h"
#include "testing/faultlib/faultlibrary.h"
#include "testing/support/libraryheaders.h"
#include "testing/support/sanitizers.h"
#include "texts/qtexts.h"

namespace {

using Finished = harnox::testing::qt::ProgramRun;

using harnox::testing::qt::runCheck;

QString library(const char* name) {
    return harnox::testing::qt::checkedLibrary(name);
}

// Each test's verdict, by its name, as the JSON gives them.
QMap<QString, QString> verdictsOf(const QJsonObject& summary) {
    QMap<QString, QString> verdicts;
    for (const auto& test : summary.value(QStringLiteral("tests")).toArray()) {
        verdicts.insert(test.toObject().value("name").toString(),
                        test.toObject().value("verdict").toString());
    }
    return verdicts;
}

class CheckTestsTest : public QObject {
    Q_OBJECT

private slots:
    void eachLossIsCaughtByTheTestNamedForIt_data();
    void eachLossIsCaughtByTheTestNamedForIt();
    void addressTestNamesTheIndexReturnedAndTheDistance();
    void runAloneIsTheRunAsItWas();
    void defaultIsRunAndRetentionOnTheRunsBlock();
    void repeatAppliesToEveryTest();
    void libraryOfAnotherKindIsNamedAndNotLoaded_data();
    void libraryOfAnotherKindIsNamedAndNotLoaded();
};

void CheckTestsTest::eachLossIsCaughtByTheTestNamedForIt_data() {
    QTest::addColumn<QString>("library");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<QString>("failing");  // the tests that fail, in order; the others pass

    // electric-fence cannot be preloaded beside the sanitizers' runtime: there, every test but
    // guard.
    const QStringList all{
        "--tests", harnox::testing::kAddressSanitizer ? "run,retention,address,shuffled" : "all",
        "--seed", "1"};
    QTest::newRow("ours") << library("ours") << all << 0 << "";
    QTest::newRow("ours, a size that is not a multiple of 4096")
        << library("ours") << all + QStringList{"--size", "1234567"} << 0 << "";
    QTest::newRow("keeps only the last byte")
        << library("keeps_last_byte") << all << 1 << "retention,address,shuffled";
    QTest::newRow("a small buffer, indices modulo its size")
        << library("small_buffer") << all << 1 << "retention,address,shuffled";
    QTest::newRow("reserves half and wraps")
        << library("reserves_half") << all << 1 << "retention,address,shuffled";
    QTest::newRow("keeps only its recent stores")
        << library("keeps_recent") << all << 1 << "retention,address,shuffled";
    QTest::newRow("stores at a running cursor")
        << library("running_cursor") << all << 1 << "shuffled";
    QTest::newRow("overwrites earlier indices late in the run")
        << library("late_overwrite") << all << 1 << "retention,address,shuffled";
    if (!harnox::testing::kAddressSanitizer) {
        QTest::newRow("stores one byte past its block")
            << library("one_byte_overflow") << all << 1 << "guard";
    }
    QTest::newRow("refuses every store: nothing to keep, so nothing lost")
        << library("refuse_all") << QStringList{"--tests", "run,retention"} << 1 << "run";
    QTest::newRow("retention alone makes its own run")
        << library("keeps_last_byte") << QStringList{"--tests", "retention"} << 1 << "retention";
}

void CheckTestsTest::eachLossIsCaughtByTheTestNamedForIt() {
    QFETCH(QString, library);
    QFETCH(QStringList, options);
    QFETCH(int, exitStatus);
    QFETCH(QString, failing);

    const auto finished = runCheck(options + QStringList{"--json", "--library", library});
    QCOMPARE(finished.exitStatus, exitStatus);
    const QJsonObject summary = QJsonDocument::fromJson(finished.out).object();
    const auto verdicts = verdictsOf(summary);
    QVERIFY(!verdicts.isEmpty());
    const QStringList expectedFailing = failing.split(u',', Qt::SkipEmptyParts);
    for (auto verdict = verdicts.begin(); verdict != verdicts.end(); ++verdict) {
        const bool shouldFail = expectedFailing.contains(verdict.key());
        const QString expected = !shouldFail ? QStringLiteral("passed")
                                 : verdict.key() == u"guard"
                                     ? QStringLiteral("touched_memory_outside_its_block")
                                     : QStringLiteral("failed");
        QVERIFY2(verdict.value() == expected, qPrintable(verdict.key() + QStringLiteral(": ") +
                                                         verdict.value() + u'\n' + finished.err));
    }
    QCOMPARE(summary.value("exit_status").toInt(), exitStatus);
}

void CheckTestsTest::addressTestNamesTheIndexReturnedAndTheDistance() {
    const auto finished = runCheck(
        {"--tests", "address", "--max-reports", "1", "--library", library("small_buffer")});
    QCOMPARE(finished.exitStatus, 1);
    // 65536 places for every index: index 0 holds what the last index on its place was given.
    const QString title = qtexts::kTestAddress.toString();
    const QRegularExpression alias(
        u'^' +
            harnox::testing::qt::textPattern(
                qtexts::kAddressAlias,
                {QRegularExpression::escape(title), "0", "4980736",
                 harnox::testing::qt::textPattern(qtexts::kFailureBytes, {"\\d+", "\\d+"})}) +
            u'$',
        QRegularExpression::MultilineOption);
    QVERIFY2(alias.match(finished.err).hasMatch(), qPrintable(finished.err));
    QVERIFY2(finished.err.split(u'\n').contains(qtexts::kLabelled.arg(
                 title, qtexts::kAddressCommonDistance.toString().arg(65536))),
             qPrintable(finished.err));

    const auto json =
        runCheck({"--tests", "address", "--json", "--library", library("small_buffer")});
    const QJsonObject address =
        QJsonDocument::fromJson(json.out).object().value("tests").toArray().first().toObject();
    QCOMPARE(address.value("name").toString(), QStringLiteral("address"));
    QCOMPARE(address.value("aliases").toObject().value("common_distance").toInteger(), 65536);
    QVERIFY(address.value("aliases").toObject().value("named").toInteger() > 0);
}

void CheckTestsTest::runAloneIsTheRunAsItWas() {
    const auto finished = runCheck({"--tests", "run", "--library", library("keeps_last_byte")});
    QCOMPARE(finished.exitStatus, 0);
    const QString log = QString::fromUtf8(finished.out);
    QCOMPARE(log, harnox::testing::qt::healthyLog().replace(QStringLiteral("\r\n"),
                                                            QStringLiteral("\n")) +
                      u'\n');
    // No test besides the run: no table of tests.
    QVERIFY2(!finished.err.contains(qtexts::kTestHead), qPrintable(finished.err));
}

void CheckTestsTest::defaultIsRunAndRetentionOnTheRunsBlock() {
    const auto finished = runCheck({"--json", "--library", library("keeps_last_byte")});
    QCOMPARE(finished.exitStatus, 1);
    const auto verdicts = verdictsOf(QJsonDocument::fromJson(finished.out).object());
    QCOMPARE(verdicts.keys(), (QStringList{"retention", "run"}));
    QCOMPARE(verdicts.value("run"), QStringLiteral("passed"));
    QCOMPARE(verdicts.value("retention"), QStringLiteral("failed"));
}

void CheckTestsTest::repeatAppliesToEveryTest() {
    const auto finished = runCheck({"--tests", "run,retention,shuffled", "--repeat", "3", "--size",
                                    "10000", "--json", "--library", library("ours")});
    QCOMPARE(finished.exitStatus, 0);
    const QJsonArray tests =
        QJsonDocument::fromJson(finished.out).object().value("tests").toArray();
    QCOMPARE(tests.size(), 3);
    for (const auto& test : tests) {
        QCOMPARE(test.toObject().value("runs").toInt(), 3);
        QCOMPARE(test.toObject().value("indices").toInteger(), 3 * 10001);
    }
}

// Crafted headers, as the bytes of a library file.
QByteArray elfFile(uint8_t elfClass, uint16_t machine) {
    return QByteArray::fromStdString(harnox::testing::elfHeader(elfClass, 1, machine));
}
QByteArray peFile(uint16_t magic, uint16_t machine) {
    return QByteArray::fromStdString(harnox::testing::peHeader(magic, machine));
}

void CheckTestsTest::libraryOfAnotherKindIsNamedAndNotLoaded_data() {
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("kind");
    // The kinds that a runner exists for are checked by kindscheck_test, on real builds.
    QTest::newRow("32-bit Linux for another machine")
        << elfFile(1, 40) << QStringList{"--json"} << "ELF 32-bit ARM";
    QTest::newRow("another machine")
        << elfFile(2, 183) << QStringList{"--json"} << "ELF 64-bit AArch64";
    QTest::newRow("32-bit DLL for another machine")
        << peFile(0x10B, 0x1C4) << QStringList{"--json"} << "PE32 ARMv7";
    QTest::newRow("64-bit DLL for another machine, edge cases")
        << peFile(0x20B, 0xAA64) << QStringList{"--edges", "--json"} << "PE32+ ARM64";
}

void CheckTestsTest::libraryOfAnotherKindIsNamedAndNotLoaded() {
    QFETCH(QByteArray, header);
    QFETCH(QStringList, options);
    QFETCH(QString, kind);
    QTemporaryDir folder;
    QFile file(folder.path() + QStringLiteral("/KIBRANDO.dll"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(header), header.size());
    file.close();

    const auto finished = runCheck(options + QStringList{"--library", file.fileName()});
    QCOMPARE(finished.exitStatus, 2);
    // Named as what it is, beside the kinds that can be run.
    const QString reason = qtexts::kUnrunnableKind.arg(
        kind, QStringList{"ELF 64-bit x86-64", "ELF 32-bit i386", "PE32+ x86-64", "PE32 i386"}.join(
                  qtexts::kListSeparator.toString()));
    // The edge probe says it in its JSON alone; a check also on standard error.
    if (!options.contains(QStringLiteral("--edges"))) {
        QVERIFY2(finished.err.contains(harnox::testing::qt::boxWithReason(
                     qtexts::kLibraryCannotLoad.arg(file.fileName()), reason)),
                 qPrintable(finished.err));
    }
    const QJsonObject failure =
        QJsonDocument::fromJson(finished.out).object().value("failure").toObject();
    QCOMPARE(failure.value("kind").toString(), QStringLiteral("library_not_loaded"));
    QCOMPARE(failure.value("reason").toString(), reason);
}

}  // namespace

QTEST_GUILESS_MAIN(CheckTestsTest)
#include "checktests_test.moc"
