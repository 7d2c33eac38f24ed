// SPDX-License-Identifier: MIT
// harnox-check's command line, read without running anything: every value out of range, every
// stray word and every option that has no effect beside another is a usage error that says why,
// and the help names every option and exit status.
#include <QCoreApplication>
#include <QRegularExpression>
#include <QtTest>

#include "checkoptions.h"
#include "expectedhelp.h"
#include "qtexts.h"

namespace {

// Builds the argument list the way a process receives it, with the program name first, and passes
// the same arguments twice: as Qt strings and as their local 8-bit bytes, one for one and in the
// same order.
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

// The start of an out-of-range message, up to the range, which each option sets for itself.
QString outOfRange(QStringView what, const QString& value) {
    // The message's %1 and %2 take the option's name and the rejected value, and everything from
    // %3 on is cut off, so rows can match by prefix without knowing each option's range. If the
    // text had no %3, indexOf gives -1 and left returns the whole text.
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
    QTest::newRow("unknown option") << QStringList{"--bogus"} << qtexts::kUsageError.arg(u"");
    // The spaced form and the "=" form must give the same message.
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
        // The message names --edges first and the other option second, whatever order they had on
        // the command line: the seed row puts --seed before --edges and still expects this order.
        return qtexts::kEdgesWithOption.arg(u"--edges", QLatin1StringView(second));
    };
    QTest::newRow("edges with size") << QStringList{"--edges", "--size", "1000"} << edges("--size");
    QTest::newRow("edges with seed") << QStringList{"--seed", "5", "--edges"} << edges("--seed");
    QTest::newRow("edges with repeat")
        << QStringList{"--edges", "--repeat", "3"} << edges("--repeat");
    QTest::newRow("edges in process")
        << QStringList{"--edges", "--in-process"} << edges("--in-process");
    // Only a timeout that takes effect conflicts with --in-process; a timeout of 0 beside it is
    // accepted, as a row of the accepted options shows.
    QTest::newRow("in process with a timeout")
        << QStringList{"--in-process", "--timeout", "2"}
        << qtexts::kInProcessWithTimeout.arg(u"--in-process", u"--timeout");
}

void CheckOptionsTest::usageErrorsSayWhy() {
    QFETCH(QStringList, options);
    QFETCH(QString, message);
    const auto parsed = parse(options);
    // A usage error yields no options at all, never a partial set. The message is checked only as
    // a prefix and a suffix, because out-of-range texts go on with a range that these rows leave
    // out.
    QVERIFY(!parsed.options);
    QCOMPARE(parsed.exitStatus, check::kExitUsage);
    QVERIFY2(parsed.text.startsWith(message), qPrintable(parsed.text));
    QVERIFY2(parsed.text.endsWith(qtexts::kSeeHelp), qPrintable(parsed.text));
}

void CheckOptionsTest::optionsThatGoTogetherAreTaken_data() {
    QTest::addColumn<QStringList>("options");
    // Unlike --size, --seed and --repeat, a timeout beside --edges is accepted.
    QTest::newRow("edges with a timeout") << QStringList{"--edges", "--timeout", "2"};
    QTest::newRow("in process with no timeout") << QStringList{"--in-process", "--timeout", "0"};
    QTest::newRow("a run with all its options")
        << QStringList{"--size", "1000", "--seed", "1", "--repeat", "2", "--timeout", "5"};
}

void CheckOptionsTest::optionsThatGoTogetherAreTaken() {
    QFETCH(QStringList, options);
    const auto parsed = parse(options);
    // The parser's text is the failure message, so a combination that is wrongly refused shows the
    // reason it was given.
    QVERIFY2(parsed.options.has_value(), qPrintable(parsed.text));
}

void CheckOptionsTest::helpNamesEveryOptionAndExitStatus() {
    // Both help options must stop the parse with status 0 and no options, and each must list every
    // option.
    for (const char* helpOption : {"--help", "--help-all"}) {
        const auto help = parse({QString::fromLatin1(helpOption)});
        QVERIFY(!help.options);
        QCOMPARE(help.exitStatus, 0);
        for (const char* option :
             {"--library", "--seed", "--size", "--max-reports", "--repeat", "--timeout",
              "--in-process", "--edges", "--json", "--quiet", "--version"}) {
            QVERIFY2(help.text.contains(QString::fromLatin1(option)), option);
        }
        // The help is wrapped at phrases: compare without the white space.
        const auto squeezed = [](QString text) { return text.remove(QRegularExpression("\\s")); };
        const QString statuses = harnox::testing::expectedExitStatuses();
        QVERIFY2(squeezed(help.text).contains(squeezed(statuses)), qPrintable(help.text));
    }
}

}  // namespace

QTEST_GUILESS_MAIN(CheckOptionsTest)
#include "checkoptions_test.moc"
