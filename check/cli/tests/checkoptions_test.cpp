// SPDX-License-Identifier: MIT
// harnox-check's command line, read without running anything: every value out of range, every
// stray word and every option that has no effect beside another is a usage error that says why,
// and the help names every option and exit status.
#include <QCoreApplication>
#include <QRegularExpression>
#include <QtTest>

#include "check/cli/checkoptions.h"
#include "testing/support/expectedhelp.h"
#include "texts/qtexts.h"

namespace {

check::ParsedCommandLine parse(const QStringList& options) {
    std::vector<std::string> arguments{"harnox-check"};
    for (const auto& option : options) arguments.push_back(option.toStdString());
    return check::parseCommandLine(arguments);
}

class CheckOptionsTest : public QObject {
    Q_OBJECT

private slots:
    void usageErrorsSayWhy_data();
    void usageErrorsSayWhy();
    void optionsThatGoTogetherAreTaken_data();
    void optionsThatGoTogetherAreTaken();
    void valuesAreReadAsTyped_data();
    void valuesAreReadAsTyped();
    void libraryPathsKeepTheirBytes();
    void helpNamesEveryOptionAndExitStatus();
};

// The start of an out-of-range message, up to the range, which each option sets for itself.
QString outOfRange(QStringView what, const QString& value) {
    const QString text = qtexts::kIntegerOutOfRange.arg(what, value);
    return text.left(text.indexOf(QStringLiteral("%3")));
}

void CheckOptionsTest::usageErrorsSayWhy_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("message");

    QTest::newRow("size below the progress steps")
        << QStringList{"--size", "499"} << outOfRange(qtexts::kSizeName, "499");
    QTest::newRow("size beyond 32-bit indices")
        << QStringList{"--size", "2147483648"} << outOfRange(qtexts::kSizeName, "2147483648");
    QTest::newRow("size not a number")
        << QStringList{"--size", "5MB"} << outOfRange(qtexts::kSizeName, "5MB");
    QTest::newRow("negative seed") << QStringList{"--seed", "-1"} << qtexts::kBadSeed.arg(u"-1");
    QTest::newRow("negative report limit")
        << QStringList{"--max-reports", "-1"} << qtexts::kBadMaxReports.arg(u"-1");
    QTest::newRow("unknown option")
        << QStringList{"--bogus"} << qtexts::kUsageError.arg(qtexts::kUnknownOption.arg(u"bogus"));
    QTest::newRow("unknown short option")
        << QStringList{"-x"} << qtexts::kUsageError.arg(qtexts::kUnknownOption.arg(u"x"));
    QTest::newRow("every unknown option named")
        << QStringList{"--bogus", "--size", "1000", "-y"}
        << qtexts::kUsageError.arg(qtexts::kUnknownOptions.arg(u"bogus, y"));
    QTest::newRow("an abbreviated option is not the whole one")
        << QStringList{"--lib", "a.so"}
        << qtexts::kUsageError.arg(qtexts::kUnknownOption.arg(u"lib"));
    QTest::newRow("an abbreviated switch given a value is not the whole one")
        << QStringList{"--jso=1"} << qtexts::kUsageError.arg(qtexts::kUnknownOption.arg(u"jso"));
    QTest::newRow("no value after an option that takes one")
        << QStringList{"--size"} << qtexts::kUsageError.arg(qtexts::kMissingValue.arg(u"--size"));
    QTest::newRow("a value for a switch")
        << QStringList{"--json=1"}
        << qtexts::kUsageError.arg(qtexts::kUnexpectedValue.arg(u"--json"));
    QTest::newRow("a value for the help")
        << QStringList{"--help=1"}
        << qtexts::kUsageError.arg(qtexts::kUnexpectedValue.arg(u"--help"));
    QTest::newRow("a wrong option wins over the help")
        << QStringList{"--help", "--bogus"}
        << qtexts::kUsageError.arg(qtexts::kUnknownOption.arg(u"bogus"));
    // The help with Qt's own options is gone: harnox-check has none of them.
    QTest::newRow("help-all is gone")
        << QStringList{"--help-all"}
        << qtexts::kUsageError.arg(qtexts::kUnknownOption.arg(u"help-all"));
    QTest::newRow("options after -- are words")
        << QStringList{"--", "--json"} << qtexts::kExtraArguments.arg(u"--json");
    QTest::newRow("words before and after options")
        << QStringList{"a", "--json", "b"} << qtexts::kExtraArguments.arg(u"a b");
    QTest::newRow("the last of a repeated option counts")
        << QStringList{"--size", "1000", "--size=abc"} << outOfRange(qtexts::kSizeName, "abc");
    QTest::newRow("an empty value after =") << QStringList{"--seed="} << qtexts::kBadSeed.arg(u"");
    QTest::newRow("size in hexadecimal")
        << QStringList{"--size", "0x400"} << outOfRange(qtexts::kSizeName, "0x400");
    QTest::newRow("seed below zero after spaces")
        << QStringList{"--seed", " -5"} << qtexts::kBadSeed.arg(u" -5");
    QTest::newRow("seed beyond 64 bits") << QStringList{"--seed", "18446744073709551616"}
                                         << qtexts::kBadSeed.arg(u"18446744073709551616");
    QTest::newRow("unknown test") << QStringList{"--tests", "run,bogus"}
                                  << qtexts::kUnknownTest.arg(u"run,bogus");
    QTest::newRow("a test the process cannot make")
        << QStringList{"--in-process", "--tests", "run,address"}
        << qtexts::kInProcessWithTest.arg(u"address");
    QTest::newRow("empty library path")
        << QStringList{"--library", ""} << qtexts::kEmptyLibraryPath.toString();
    QTest::newRow("empty library path after =")
        << QStringList{"--library="} << qtexts::kEmptyLibraryPath.toString();
    QTest::newRow("no runs") << QStringList{"--repeat", "0"}
                             << outOfRange(qtexts::kRepeatName, "0");
    QTest::newRow("negative timeout")
        << QStringList{"--timeout", "-1"} << outOfRange(qtexts::kTimeoutName, "-1");
    QTest::newRow("stray argument")
        << QStringList{"extra"} << qtexts::kExtraArguments.arg(u"extra");

    // An option that has no effect beside another is named with it.
    const auto edges = [](const char* second) {
        return qtexts::kEdgesWithOption.arg(u"--edges", QLatin1StringView(second));
    };
    QTest::newRow("edges with size") << QStringList{"--edges", "--size", "1000"} << edges("--size");
    QTest::newRow("edges with seed") << QStringList{"--seed", "5", "--edges"} << edges("--seed");
    QTest::newRow("edges with repeat")
        << QStringList{"--edges", "--repeat", "3"} << edges("--repeat");
    QTest::newRow("edges in process")
        << QStringList{"--edges", "--in-process"} << edges("--in-process");
    QTest::newRow("in process with a timeout")
        << QStringList{"--in-process", "--timeout", "2"}
        << qtexts::kInProcessWithTimeout.arg(u"--in-process", u"--timeout");
}

void CheckOptionsTest::usageErrorsSayWhy() {
    QFETCH(QStringList, options);
    QFETCH(QString, message);
    const auto parsed = parse(options);
    const QString text = QString::fromStdString(parsed.text);
    QVERIFY(!parsed.options);
    QCOMPARE(parsed.exitStatus, check::kExitUsage);
    QVERIFY2(text.startsWith(message), qPrintable(text));
    QVERIFY2(text.endsWith(u'\n' + qtexts::kSeeHelp.toString()), qPrintable(text));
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
    QVERIFY2(parsed.options.has_value(), parsed.text.c_str());
}

void CheckOptionsTest::valuesAreReadAsTyped_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("size");
    QTest::addColumn<qlonglong>("maxReports");
    QTest::addColumn<qulonglong>("seed");
    QTest::newRow("defaults") << QStringList{} << 5000000 << 20LL << 0ULL;
    QTest::newRow("after =") << QStringList{"--size=1000", "--max-reports=3", "--seed=9"} << 1000
                             << 3LL << 9ULL;
    QTest::newRow("the last of each repeated")
        << QStringList{"--size", "2000", "--size", "1000", "--seed", "1", "--seed", "2"} << 1000
        << 20LL << 2ULL;
    QTest::newRow("spaces and a plus sign")
        << QStringList{"--size", " +1000 ", "--seed", "+7"} << 1000 << 20LL << 7ULL;
    QTest::newRow("leading zeros are decimal")
        << QStringList{"--size", "01000"} << 1000 << 20LL << 0ULL;
    QTest::newRow("the largest seed") << QStringList{"--seed", "18446744073709551615"} << 5000000
                                      << 20LL << 18446744073709551615ULL;
    QTest::newRow("options after a switch given twice")
        << QStringList{"--json", "--json", "--size", "600"} << 600 << 20LL << 0ULL;
}

void CheckOptionsTest::valuesAreReadAsTyped() {
    QFETCH(QStringList, options);
    const auto parsed = parse(options);
    QVERIFY2(parsed.options.has_value(), parsed.text.c_str());
    QFETCH(int, size);
    QFETCH(qlonglong, maxReports);
    QFETCH(qulonglong, seed);
    QCOMPARE(parsed.options->size, size);
    QCOMPARE(parsed.options->maxReports, maxReports);
    QCOMPARE(parsed.options->seed.value_or(0), seed);
}

// Each --library in its order, its bytes as given, and shown as UTF-8 with each stray byte as
// U+FFFD.
void CheckOptionsTest::libraryPathsKeepTheirBytes() {
    const auto parsed = check::parseCommandLine(
        {"harnox-check", "--library", "caf\xe9/a.so", "--json", "--library=b.so"});
    QVERIFY2(parsed.options.has_value(), parsed.text.c_str());
    QCOMPARE(parsed.options->libraries.size(), size_t{2});
    QCOMPARE(QByteArray::fromStdString(parsed.options->libraries[0].bytes),
             QByteArray("caf\xe9/a.so"));
    QCOMPARE(QByteArray::fromStdString(parsed.options->libraries[0].shown),
             QByteArray("caf\uFFFD/a.so"));
    QCOMPARE(QByteArray::fromStdString(parsed.options->libraries[1].bytes), QByteArray("b.so"));
    QVERIFY(parsed.options->json);
}

void CheckOptionsTest::helpNamesEveryOptionAndExitStatus() {
    for (const char* helpOption : {"--help", "-h", "-hv"}) {
        const auto help = parse({QString::fromLatin1(helpOption)});
        const QString text = QString::fromStdString(help.text);
        QVERIFY(!help.options);
        QCOMPARE(help.exitStatus, 0);
        QVERIFY2(text.startsWith(qtexts::kHelpUsage.arg(u"harnox-check") + u'\n'),
                 qPrintable(text));
        for (const char* option :
             {"--library", "--seed", "--size", "--max-reports", "--repeat", "--timeout",
              "--in-process", "--edges", "--json", "--quiet", "--version"}) {
            QVERIFY2(text.contains(QString::fromLatin1(option)), option);
        }
        QVERIFY2(!text.contains(QStringLiteral("--help-all")), qPrintable(text));
        // The help is wrapped at phrases: compare without the white space.
        const auto squeezed = [](QString text) { return text.remove(QRegularExpression("\\s")); };
        const QString statuses = QString::fromStdString(harnox::testing::expectedExitStatuses());
        QVERIFY2(squeezed(text).contains(squeezed(statuses)), qPrintable(text));
    }
    const auto version = parse({QStringLiteral("-v")});
    QCOMPARE(version.exitStatus, 0);
    QVERIFY(version.text.starts_with("harnox-check "));
}

}  // namespace

QTEST_GUILESS_MAIN(CheckOptionsTest)
#include "checkoptions_test.moc"
