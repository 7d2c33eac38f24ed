// SPDX-License-Identifier: MIT
// harnox-check's command line, read without running anything: every value out of range, every
// stray word and every option that has no effect beside another is a usage error that says why,
// and the help names every option and exit status.
#include <QCoreApplication>
#include <QtTest>

#include "checkoptions.h"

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
    void usageErrorsSayWhy_data();
    void usageErrorsSayWhy();
    void optionsThatGoTogetherAreTaken_data();
    void optionsThatGoTogetherAreTaken();
    void helpNamesEveryOptionAndExitStatus();
};

void CheckOptionsTest::usageErrorsSayWhy_data() {
    QTest::addColumn<QStringList>("options");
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
    QTest::newRow("empty library path")
        << QStringList{"--library", ""} << QStringLiteral("--library のパスが空です。");
    QTest::newRow("empty library path after =")
        << QStringList{"--library="} << QStringLiteral("--library のパスが空です。");
    QTest::newRow("no runs") << QStringList{"--repeat", "0"} << QStringLiteral("回数「0」");
    QTest::newRow("negative timeout")
        << QStringList{"--timeout", "-1"} << QStringLiteral("制限時間「-1」");
    QTest::newRow("stray argument")
        << QStringList{"extra"} << QStringLiteral("余分な引数「extra」");

    // An option that has no effect beside another is named with it.
    const auto conflict = [](const char* first, const char* second) {
        return QStringLiteral("%1 と %2 は一緒に使えません。")
            .arg(QLatin1StringView(first), QLatin1StringView(second));
    };
    QTest::newRow("edges with size")
        << QStringList{"--edges", "--size", "1000"} << conflict("--edges", "--size");
    QTest::newRow("edges with seed")
        << QStringList{"--seed", "5", "--edges"} << conflict("--edges", "--seed");
    QTest::newRow("edges with repeat")
        << QStringList{"--edges", "--repeat", "3"} << conflict("--edges", "--repeat");
    QTest::newRow("edges in process")
        << QStringList{"--edges", "--in-process"} << conflict("--edges", "--in-process");
    QTest::newRow("in process with a timeout")
        << QStringList{"--in-process", "--timeout", "2"} << conflict("--in-process", "--timeout");
}

void CheckOptionsTest::usageErrorsSayWhy() {
    QFETCH(QStringList, options);
    QFETCH(QString, message);
    const auto parsed = parse(options);
    QVERIFY(!parsed.options);
    QCOMPARE(parsed.exitStatus, check::kExitUsage);
    QVERIFY2(parsed.text.contains(message), qPrintable(parsed.text));
    QVERIFY2(parsed.text.contains(QStringLiteral("harnox-check --help")), qPrintable(parsed.text));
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

void CheckOptionsTest::helpNamesEveryOptionAndExitStatus() {
    for (const char* helpOption : {"--help", "--help-all"}) {
        const auto help = parse({QString::fromLatin1(helpOption)});
        QVERIFY(!help.options);
        QCOMPARE(help.exitStatus, 0);
        for (const char* option :
             {"--library", "--seed", "--size", "--max-reports", "--repeat", "--timeout",
              "--in-process", "--edges", "--json", "--quiet", "--version"}) {
            QVERIFY2(help.text.contains(QString::fromLatin1(option)), option);
        }
        QVERIFY2(help.text.contains(QStringLiteral("3 ライブラリが異常終了した")),
                 qPrintable(help.text));
        QVERIFY2(help.text.contains(QStringLiteral("74 標準出力に書き込めない")),
                 qPrintable(help.text));
    }
}

}  // namespace

QTEST_GUILESS_MAIN(CheckOptionsTest)
#include "checkoptions_test.moc"
