// SPDX-License-Identifier: MIT
// harnox-check's command line, read without running anything: options that have no effect
// beside another are usage errors that name both.
#include <QCoreApplication>
#include <QtTest>

#include "checkoptions.h"
#include "qtexts.h"

namespace {

check::ParsedCommandLine parse(const QStringList& options) {
    const QStringList arguments = QStringList{QStringLiteral("harnox-check")} + options;
    std::vector<QByteArray> raw;
    for (const auto& argument : arguments) raw.push_back(argument.toLocal8Bit());
    return check::parseCommandLine(arguments, raw);
}

class CheckOptionsTest : public QObject {
    Q_OBJECT

private slots:
    void optionWithoutEffectBesideAnotherIsAUsageError_data();
    void optionWithoutEffectBesideAnotherIsAUsageError();
    void optionsThatGoTogetherAreTaken_data();
    void optionsThatGoTogetherAreTaken();
};

void CheckOptionsTest::optionWithoutEffectBesideAnotherIsAUsageError_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");

    QTest::newRow("edges with size") << QStringList{"--edges", "--size", "1000"} << "--edges"
                                     << "--size";
    QTest::newRow("edges with seed") << QStringList{"--seed", "5", "--edges"} << "--edges"
                                     << "--seed";
    QTest::newRow("edges with repeat") << QStringList{"--edges", "--repeat", "3"} << "--edges"
                                       << "--repeat";
    QTest::newRow("edges in process") << QStringList{"--edges", "--in-process"} << "--edges"
                                      << "--in-process";
    QTest::newRow("in process with a timeout")
        << QStringList{"--in-process", "--timeout", "2"} << "--in-process"
        << "--timeout";
}

void CheckOptionsTest::optionWithoutEffectBesideAnotherIsAUsageError() {
    QFETCH(QStringList, options);
    QFETCH(QString, first);
    QFETCH(QString, second);
    const auto parsed = parse(options);
    QVERIFY(!parsed.options);
    QCOMPARE(parsed.exitStatus, check::kExitUsage);
    const bool edges = first == QStringLiteral("--edges");
    const QStringView conflict = edges ? qtexts::kEdgesWithOption : qtexts::kInProcessWithTimeout;
    QVERIFY2(parsed.text.startsWith(conflict.arg(first, second)), qPrintable(parsed.text));
}

void CheckOptionsTest::optionsThatGoTogetherAreTaken_data() {
    QTest::addColumn<QStringList>("options");
    QTest::newRow("edges with a timeout") << QStringList{"--edges", "--timeout", "2"};
    QTest::newRow("in process with no timeout") << QStringList{"--in-process", "--timeout", "0"};
    QTest::newRow("a run with all its options")
        << QStringList{"--size", "1000", "--seed", "1", "--repeat", "2", "--timeout", "5"};
}

void CheckOptionsTest::optionsThatGoTogetherAreTaken() {
    QFETCH(QStringList, options);
    const auto parsed = parse(options);
    QVERIFY2(parsed.options.has_value(), qPrintable(parsed.text));
}

}  // namespace

QTEST_GUILESS_MAIN(CheckOptionsTest)
#include "checkoptions_test.moc"
