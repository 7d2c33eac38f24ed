// SPDX-License-Identifier: MIT
// Runs the real harnox-check against our library and the fault libraries, and checks what only
// the program shows: its exit status, its counts, its reports as they come out of the child, what
// it says where it cannot go on, and that its log is the window's. How the options are read and
// how the reports are laid out are tested on their own, in checkoptions_test and
// checkreport_test.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "app/form1.h"
#include "blocklib/binding.h"
#include "check/cli/checkoptions.h"
#include "check/tests/qtsupport.h"
#include "testing/faultlib/faultlibrary.h"
#include "testing/support/byteatindex.h"
#include "testing/support/sanitizers.h"
#include "texts/displaywidth.h"
#include "texts/qtexts.h"

namespace {

using harnox::testing::byteAtIndex;
using harnox::testing::qt::boxWithReason;
using harnox::testing::qt::eitherText;
using harnox::testing::qt::textPattern;

QString faultLibrary(const char* fault) {
    return QString::fromStdString(harnox::testing::faultLibrary(fault).string());
}

struct Finished {
    int exitStatus = -1;
    QString out;
    QString err;
};

Finished runProgram(
    const QString& program, const QStringList& arguments,
    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    const auto run = harnox::testing::qt::runProgram(program, arguments, environment, 120000);
    return {run.exitStatus, QString::fromUtf8(run.out), run.err};
}

Finished runCheck(const QStringList& arguments) {
    return runProgram(QStringLiteral(HARNOX_CHECK), arguments);
}

// Runs harnox-check from a shell script, for what QProcess cannot set up: standard output on a
// full device or closed, or an argument that is not valid UTF-8. The script gets harnox-check
// as $0 and the arguments as $1, $2...
Finished runCheckFromShell(const QString& script, const QStringList& arguments = {}) {
    return runProgram(
        QStringLiteral("/bin/sh"),
        QStringList{QStringLiteral("-c"), script, QStringLiteral(HARNOX_CHECK)} + arguments);
}

// The help read back as a table: the lines of the description, and each option's names with the
// lines of its description, indentation taken out.
struct HelpTable {
    QStringList description;
    QList<std::pair<QString, QStringList>> options;
};

std::optional<HelpTable> readHelp(const QString& help, QString& why) {
    QStringList lines = help.split(u'\n');
    while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    HelpTable table;
    qsizetype i = 1;  // after the usage line
    for (; i < lines.size() && !lines[i].isEmpty(); ++i) table.description.append(lines[i]);
    i += 2;  // the blank line and the options' heading
    for (; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (line.startsWith(QStringLiteral("  -"))) {
            // The names, then, two spaces on, the description's first line, if it is beside them.
            const qsizetype gap = line.indexOf(QStringLiteral("  "), 2);
            const QString names = line.mid(2, gap < 0 ? -1 : gap - 2);
            const QString first = gap < 0 ? QString() : line.mid(gap).trimmed();
            table.options.append({names, first.isEmpty() ? QStringList() : QStringList{first}});
        } else if (line.startsWith(QStringLiteral("   ")) && !table.options.isEmpty()) {
            table.options.last().second.append(line.trimmed());
        } else {
            why = QStringLiteral("line %1 is neither an option nor a description's: %2")
                      .arg(i + 1)
                      .arg(line);
            return std::nullopt;
        }
    }
    return table;
}

// Where lines are not text broken into lines and nothing else, what is wrong. A line may break
// where text has a space or a line break, which go, or between two characters of the text, but
// nothing may be added or lost: no space inside a word, as where a help that Qt had broken at a
// count of characters was joined again with spaces.
std::optional<QString> notTheTextInLines(const QString& text, const QStringList& lines) {
    qsizetype at = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0 && at < text.size() && (text[at] == u' ' || text[at] == u'\n')) ++at;
        if (!QStringView(text).mid(at).startsWith(lines[i])) {
            return QStringLiteral("「%1」 where the text has 「%2」")
                .arg(lines[i], QStringView(text).mid(at, lines[i].size()));
        }
        at += lines[i].size();
    }
    if (at != text.size()) return QStringLiteral("no 「%1」").arg(QStringView(text).mid(at));
    return std::nullopt;
}

// A failure as harnox-check reports it on a line of its own.
QString failureReport(QStringView what, qint64 index, int written, int read) {
    return qtexts::kFailureReport.toString().arg(what).arg(index).arg(written).arg(read);
}

// The line of a failure whose byte read back is not known ahead.
QRegularExpression failureReportLine(QStringView what, qint64 index, int written) {
    return QRegularExpression(
        u'^' +
            textPattern(qtexts::kFailureReport,
                        {QRegularExpression::escape(what.toString()), QString::number(index),
                         QString::number(written), QStringLiteral("\\d+")}) +
            u'$',
        QRegularExpression::MultilineOption);
}

// What happened to a library, and where it was, on the line after.
QString endedAt(const QString& what, QStringView where) {
    return QString(what).append(u'\n').append(qtexts::kPlace).append(where).append(u'\n');
}

QString callPlace(const char* entry, int index) {
    return qtexts::kPlaceCall.toString().arg(QLatin1StringView(entry)).arg(index);
}

QJsonObject jsonSummary(const Finished& finished) {
    return QJsonDocument::fromJson(finished.out.toUtf8()).object();
}

// The log a window shows after one press with this library, line by line. Each message box the
// run raises is answered as soon as it opens.
QString windowLog(const std::filesystem::path& library) {
    blocklib::Binding binding({library});
    Form1 window(binding);
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            box->done(QMessageBox::Ok);
        }
    });
    answerer.start(0);
    window.findChild<QPushButton*>(QStringLiteral("STARTBUTTON"))->click();
    QString log =
        static_cast<LogBox*>(window.findChild<QPlainTextEdit*>(QStringLiteral("SEE")))->text();
    return log.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

class HarnoxCheckTest : public QObject {
    Q_OBJECT

private slots:
    void exitStatusAndCountsFollowTheLibrary_data();
    void exitStatusAndCountsFollowTheLibrary();
    void usageErrorGoesToStandardErrorWithStatus64();
    void helpInJapaneseAndVersionExitWithZero();
    void helpHoldsEachTextWholeAtAnyWidth_data();
    void helpHoldsEachTextWholeAtAnyWidth();
    void reportsGiveTheIndexAndBothBytesUpToTheLimit();
    void seedRepeatsItsOwnSequence();
    void sizeSetsTheBlockAndTheIndicesRun();
    void logOnStandardOutputIsTheWindowsLog_data();
    void logOnStandardOutputIsTheWindowsLog();
    void libraryThatEndsOrHoldsItsProcessIsReported_data();
    void libraryThatEndsOrHoldsItsProcessIsReported();
    void failuresFoundBeforeACrashAreKept();
    void libraryOutputGoesToStandardErrorMarkedAsTheLibrarys_data();
    void libraryOutputGoesToStandardErrorMarkedAsTheLibrarys();
    void libraryStreamsKeepTheirOrderInEveryTest();
    void aLibraryLoadedForTheRunIsLoadedAfreshForEachOtherTest();
    void librarysTextIsShownNotObeyed_data();
    void librarysTextIsShownNotObeyed();
    void inProcessCallsTheLibraryInThisProcess();
    void loadFailureNamesThePathGivenAndTheLoadersReason_data();
    void loadFailureNamesThePathGivenAndTheLoadersReason();
    void pathThatIsNotUtf8IsLoadedAsGiven();
    void failedWriteToStandardOutputIsAnError_data();
    void failedWriteToStandardOutputIsAnError();
    void timeoutSparesALibraryThatKeepsMoving();
    void repeatRunsOnOneLibraryAndCountsFailuresOverAllRuns();
    void severalLibrariesGiveOneRowEachAndTheWorstStatus_data();
    void severalLibrariesGiveOneRowEachAndTheWorstStatus();
    void edgesGiveEachCaseItsVerdict_data();
    void edgesGiveEachCaseItsVerdict();
    void edgesTableShowsEveryCaseAndSaysWhatFailed();
    void edgesWithoutElectricFenceSayTheyCouldNotCheckMemory();
};

void HarnoxCheckTest::exitStatusAndCountsFollowTheLibrary_data() {
    QTest::addColumn<QString>("library");
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<qint64>("refused");
    QTest::addColumn<qint64>("differing");
    QTest::addColumn<QString>("message");

    const qint64 lostByte = byteAtIndex(2500000) != 0 ? 1 : 0;
    QTest::newRow("keeps_every_byte")
        << faultLibrary("keeps_every_byte") << 0 << "completed" << 0ll << 0ll << QString();
    QTest::newRow("reserved as -1")
        << faultLibrary("reserve_returns_minus_one") << 0 << "completed" << 0ll << 0ll << QString();
    QTest::newRow("refuses one store")
        << faultLibrary("refuse_one") << 1 << "completed" << 1ll << lostByte << QString();
    QTest::newRow("corrupts one byte")
        << faultLibrary("corrupt_one") << 1 << "completed" << 0ll << 1ll << QString();
    QTest::newRow("cannot reserve") << faultLibrary("no_reserve") << 2 << "not_reserved" << 0ll
                                    << 0ll << qtexts::kNotReservedBytes.toString().arg(5000000);
    QTest::newRow("lacks GetData")
        << faultLibrary("no_getdata") << 2 << "library_failed" << 0ll << 0ll
        << boxWithReason(qtexts::kEntryNotFound.arg(faultLibrary("no_getdata"), u"GetData"), {});
    // A file that does not load is loadFailureNamesThePathGivenAndTheLoadersReason's.
    QTest::newRow("throws") << faultLibrary("throwing") << 2 << "library_failed" << 0ll << 0ll
                            << boxWithReason(qtexts::kLibraryThrew.arg(faultLibrary("throwing")),
                                             QStringLiteral("no block"));
}

void HarnoxCheckTest::exitStatusAndCountsFollowTheLibrary() {
    QFETCH(QString, library);
    const auto finished =
        runCheck({QStringLiteral("--json"), QStringLiteral("--library"), library});
    QFETCH(int, exitStatus);
    QCOMPARE(finished.exitStatus, exitStatus);
    const auto summary = jsonSummary(finished);
    QFETCH(QString, outcome);
    QCOMPARE(summary.value(QStringLiteral("outcome")).toString(), outcome);
    QFETCH(qint64, refused);
    QFETCH(qint64, differing);
    QCOMPARE(summary.value(QStringLiteral("refused_stores")).toInteger(), refused);
    QCOMPARE(summary.value(QStringLiteral("differing_bytes")).toInteger(), differing);
    QCOMPARE(summary.value(QStringLiteral("exit_status")).toInt(), exitStatus);
    QFETCH(QString, message);
    if (!message.isEmpty()) QVERIFY2(finished.err.contains(message), qPrintable(finished.err));
}

void HarnoxCheckTest::usageErrorGoesToStandardErrorWithStatus64() {
    const auto finished = runCheck({QStringLiteral("--bogus")});
    QCOMPARE(finished.exitStatus, 64);
    // What is wrong, in the words the parser gives, then where to read the usage.
    const QRegularExpression usageError(
        u'^' + textPattern(qtexts::kUsageError, {QStringLiteral(".+")}) + u'\n' +
        QRegularExpression::escape(qtexts::kSeeHelp.toString()) + QStringLiteral("\n$"));
    QVERIFY2(usageError.match(finished.err).hasMatch(), qPrintable(finished.err));
    QVERIFY2(finished.out.isEmpty(), "nothing was run, so nothing is logged");
}

void HarnoxCheckTest::helpInJapaneseAndVersionExitWithZero() {
    for (const char* helpOption : {"--help", "-h"}) {
        const auto help = runCheck({QString::fromLatin1(helpOption)});
        QCOMPARE(help.exitStatus, 0);
        // The usage line and heading in the words Qt's Japanese translation gave them.
        for (const QStringView text :
             {QStringView(u"使い方:"), QStringView(u"オプション:"), qtexts::kHelpOption}) {
            QVERIFY2(help.out.contains(text), qPrintable(text.toString()));
        }
        QVERIFY2(!help.out.contains(QStringLiteral("Displays help")), qPrintable(help.out));
    }
    const auto version = runCheck({QStringLiteral("--version")});
    QCOMPARE(version.exitStatus, 0);
    QCOMPARE(version.out.trimmed(), QStringLiteral("harnox-check " HARNOX_VERSION));
}

void HarnoxCheckTest::helpHoldsEachTextWholeAtAnyWidth_data() {
    QTest::addColumn<QString>("columns");
    for (const char* columns : {"20", "40", "60", "80", "120", "200", "1000", ""})
        QTest::newRow(*columns != 0 ? columns : "COLUMNS unset") << QString::fromLatin1(columns);
}

// The help, at any width, read back as a table and compared with the texts it is made of: each
// description whole, in lines that fit the terminal, and each option with its names.
void HarnoxCheckTest::helpHoldsEachTextWholeAtAnyWidth() {
    QFETCH(QString, columns);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("COLUMNS"));
    if (!columns.isEmpty()) environment.insert(QStringLiteral("COLUMNS"), columns);
    const auto help =
        runProgram(QStringLiteral(HARNOX_CHECK), {QStringLiteral("--help")}, environment);
    QCOMPARE(help.exitStatus, 0);

    // A terminal narrower than 40 columns gets the help for 40; each line stays a column short.
    const int width = std::max(columns.isEmpty() ? 80 : columns.toInt(), 40) - 1;
    const QStringList lines = help.out.split(u'\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const int columns = texts::displayColumns(lines[i].toStdString());
        QVERIFY2(columns <= width,
                 qPrintable(QStringLiteral("%1 columns: %2").arg(columns).arg(lines[i])));
    }

    QString why;
    const auto table = readHelp(help.out, why);
    QVERIFY2(table, qPrintable(why + u'\n' + help.out));
    const QString description =
        qtexts::kCheckDescription.toString() + u'\n' + harnox::testing::qt::expectedExitStatuses();
    if (const auto wrong = notTheTextInLines(description, table->description))
        QFAIL(qPrintable(QStringLiteral("the description: ") + *wrong));

    const std::pair<QString, QString> expected[] = {
        {QStringLiteral("--library <PATH>"), qtexts::kOptionLibrary.toString()},
        {QStringLiteral("--seed <N>"), qtexts::kOptionSeed.toString()},
        {QStringLiteral("--size <BYTES>"), qtexts::kOptionSize.toString()
                                               .arg(check::kSmallestSize)
                                               .arg(std::numeric_limits<int32_t>::max())
                                               .arg(bench::BenchmarkRun::kBlockSize)},
        {QStringLiteral("--max-reports <N>"),
         qtexts::kOptionMaxReports.toString().arg(check::kDefaultMaxReports)},
        {QStringLiteral("--repeat <N>"), qtexts::kOptionRepeat.toString()},
        {QStringLiteral("--timeout <SECONDS>"), qtexts::kOptionTimeout.toString()},
        {QStringLiteral("--in-process"), qtexts::kOptionInProcess.toString()},
        {QStringLiteral("--tests <LIST>"), qtexts::kOptionTests.toString()},
        {QStringLiteral("--edges"), qtexts::kOptionEdges.toString()},
        {QStringLiteral("--json"), qtexts::kOptionJson.toString()},
        {QStringLiteral("--quiet"), qtexts::kOptionQuiet.toString()},
        {QStringLiteral("-h, --help"), qtexts::kHelpOption.toString()},
        {QStringLiteral("-v, --version"), qtexts::kVersionOption.toString()},
    };
    QCOMPARE(table->options.size(), qsizetype(std::size(expected)));
    for (qsizetype i = 0; i < table->options.size(); ++i) {
        const auto& [names, descriptionLines] = table->options[i];
        QCOMPARE(names, expected[i].first);
        if (const auto wrong = notTheTextInLines(expected[i].second, descriptionLines))
            QFAIL(qPrintable(names + QStringLiteral(": ") + *wrong));
    }
}

void HarnoxCheckTest::reportsGiveTheIndexAndBothBytesUpToTheLimit() {
    const uint8_t written = byteAtIndex(4000000);
    const auto corrupt = runCheck({QStringLiteral("--library"), faultLibrary("corrupt_one")});
    QVERIFY2(corrupt.err.contains(
                 failureReport(qtexts::kMismatch, 4000000, written, written ^ 0x5a) + u'\n'),
             qPrintable(corrupt.err));

    // Every store refused: 1,001 refusals and a mismatch for each byte that is not 0.
    const auto refused =
        runCheck({QStringLiteral("--library"), faultLibrary("refuse_all"), QStringLiteral("--size"),
                  QStringLiteral("1000"), QStringLiteral("--max-reports"), QStringLiteral("3")});
    QCOMPARE(refused.exitStatus, 1);
    const QStringList errLines = refused.err.split(u'\n');
    const auto reportLines = errLines.filter(QRegularExpression(
        u'^' +
        textPattern(qtexts::kFailureReport,
                    {eitherText({qtexts::kStoreRefused, qtexts::kMismatch}), QStringLiteral("\\d+"),
                     QStringLiteral("\\d+"), QStringLiteral("\\d+")}) +
        u'$'));
    QCOMPARE(reportLines.size(), 3);
    QVERIFY2(failureReportLine(qtexts::kStoreRefused, 0, byteAtIndex(0))
                 .match(reportLines.front())
                 .hasMatch(),
             qPrintable(reportLines.front()));
    bench::TestByteSource source;
    qint64 failures = 0;
    for (int index = 0; index <= 1000; ++index) failures += source.nextByte() != 0 ? 2 : 1;
    QVERIFY2(errLines.contains(qtexts::kMoreFailures.toString().arg(failures - 3)),
             qPrintable(refused.err));
}

void HarnoxCheckTest::seedRepeatsItsOwnSequence() {
    const QStringList arguments{QStringLiteral("--library"), faultLibrary("corrupt_one"),
                                QStringLiteral("--seed"), QStringLiteral("7")};
    const auto first = runCheck(arguments);
    const auto second = runCheck(arguments);
    const uint8_t written = byteAtIndex(4000000, bench::TestByteSource(7));
    const QString report = failureReport(qtexts::kMismatch, 4000000, written, written ^ 0x5a);
    QVERIFY2(first.err.contains(report), qPrintable(first.err));
    QVERIFY2(second.err.contains(report), qPrintable(second.err));
}

void HarnoxCheckTest::sizeSetsTheBlockAndTheIndicesRun() {
    const auto finished = runCheck({QStringLiteral("--library"), faultLibrary("keeps_every_byte"),
                                    QStringLiteral("--size"), QStringLiteral("1000")});
    QCOMPARE(finished.exitStatus, 0);
    QVERIFY(finished.out.contains(QStringLiteral("\t1000").append(qtexts::kReserved)));
    const QString time = QStringLiteral("[0-9.]+");
    const QRegularExpression summary(
        u'^' + textPattern(qtexts::kSummary, {"0", "0", "1001", time}) +
            QRegularExpression::escape(qtexts::kListSeparator.toString()) +
            textPattern(qtexts::kPerIndex, {time}) + u'$',
        QRegularExpression::MultilineOption);
    QVERIFY2(summary.match(finished.err).hasMatch(), qPrintable(finished.err));
}

void HarnoxCheckTest::logOnStandardOutputIsTheWindowsLog_data() {
    QTest::addColumn<QString>("library");
    QTest::addColumn<QString>("log");
    const qint64 lostByte = byteAtIndex(2500000) != 0 ? 1 : 0;
    QTest::newRow("our library") << QStringLiteral(HARNOX_OUR_LIBRARY)
                                 << harnox::testing::qt::healthyLog();
    QTest::newRow("refuses one store")
        << faultLibrary("refuse_one") << harnox::testing::qt::failedLog(1, lostByte);
    QTest::newRow("corrupts one byte")
        << faultLibrary("corrupt_one") << harnox::testing::qt::failedLog(0, 1);
    QTest::newRow("cannot reserve")
        << faultLibrary("no_reserve") << harnox::testing::qt::notReservedLog();
}

void HarnoxCheckTest::logOnStandardOutputIsTheWindowsLog() {
    QFETCH(QString, library);
    QFETCH(QString, log);
    const auto finished = runCheck({QStringLiteral("--library"), library});
    QCOMPARE(finished.out, log.replace(QStringLiteral("\r\n"), QStringLiteral("\n")) + u'\n');
    QCOMPARE(finished.out, windowLog(library.toStdString()) + u'\n');
}

void HarnoxCheckTest::libraryThatEndsOrHoldsItsProcessIsReported_data() {
    QTest::addColumn<QString>("library");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("index");
    QTest::addColumn<QJsonValue>("signal");
    QTest::addColumn<QJsonValue>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("logEnd");
    QTest::addColumn<int>("timeoutSeconds");  // the limit that stopped it, 0 when none did

    // The log stops where the library did, with its last line ended.
    const QString filling = qtexts::kFilling.toString().append(u'\n');
    const QString exited = qtexts::kLibraryExited.toString().arg(0);
    QTest::newRow("exit(0) in LetData")
        << faultLibrary("exits_in_letdata") << QStringList() << "exited"
        << "LetData" << 5000 << QJsonValue() << QJsonValue(0)
        << endedAt(exited, callPlace("LetData", 5000)) << filling << 0;
    QTest::newRow("segfault in LetData")
        << faultLibrary("crashes_in_letdata") << QStringList() << "signal"
        << "LetData" << 123456 << QJsonValue("SIGSEGV") << QJsonValue()
        << endedAt(qtexts::kLibrarySignalled.arg(u"SIGSEGV"), callPlace("LetData", 123456))
        << filling << 0;
    QTest::newRow("abort() in GetData")
        << faultLibrary("aborts_in_getdata") << QStringList() << "signal"
        << "GetData" << 777 << QJsonValue("SIGABRT") << QJsonValue()
        << endedAt(qtexts::kLibrarySignalled.arg(u"SIGABRT"), callPlace("GetData", 777)) << filling
        << 0;
    QTest::newRow("hangs in GetData")
        << faultLibrary("hangs_in_getdata") << QStringList{"--timeout", "1"} << "timeout"
        << "GetData" << 4242 << QJsonValue() << QJsonValue()
        << endedAt(qtexts::kLibraryTimedOut.toString().arg(1), callPlace("GetData", 4242))
        << filling << 1;
    QTest::newRow("exit(0) in LetData, with --repeat 2")
        << faultLibrary("exits_in_letdata") << QStringList{"--repeat", "2"} << "exited"
        << "LetData" << 5000 << QJsonValue() << QJsonValue(0)
        << endedAt(exited, callPlace("LetData", 5000).append(qtexts::kNthRun.toString().arg(1)))
        << filling << 0;
    QTest::newRow("abort() while loading")
        << faultLibrary("aborts_while_loading") << QStringList() << "signal" << QString() << 0
        << QJsonValue("SIGABRT") << QJsonValue()
        << endedAt(qtexts::kLibrarySignalled.arg(u"SIGABRT"), qtexts::kPlaceLoading) << QString()
        << 0;
}

void HarnoxCheckTest::libraryThatEndsOrHoldsItsProcessIsReported() {
    QFETCH(QString, library);
    QFETCH(QStringList, options);
    QFETCH(int, timeoutSeconds);
    for (const bool json : {false, true}) {
        QElapsedTimer clock;
        clock.start();
        const auto finished = runCheck(options + QStringList{"--library", library} +
                                       (json ? QStringList{"--json"} : QStringList()));
        QCOMPARE(finished.exitStatus, 3);
        QVERIFY2(clock.elapsed() >= 1000 * timeoutSeconds,
                 "stopped only once the limit had passed");
        QFETCH(QString, message);
        QVERIFY2(finished.err.contains(message), qPrintable(finished.err));
        if (!json) {
            QFETCH(QString, logEnd);
            QVERIFY2(logEnd.isEmpty() ? finished.out.isEmpty() : finished.out.endsWith(logEnd),
                     qPrintable(finished.out));
            continue;
        }
        QJsonParseError error{};
        const QJsonObject summary = QJsonDocument::fromJson(finished.out.toUtf8(), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(summary.value("exit_status").toInt(), 3);
        QCOMPARE(summary.value("library").toString(), library);
        const QJsonObject failure = summary.value("failure").toObject();
        QFETCH(QString, kind);
        QFETCH(QString, entry);
        QFETCH(int, index);
        QFETCH(QJsonValue, signal);
        QFETCH(QJsonValue, status);
        QCOMPARE(failure.value("kind").toString(), kind);
        QCOMPARE(failure.value("entry"), entry.isEmpty() ? QJsonValue() : QJsonValue(entry));
        QCOMPARE(failure.value("index"), index == 0 ? QJsonValue() : QJsonValue(index));
        QCOMPARE(failure.value("signal"), signal.isUndefined() ? QJsonValue() : signal);
        QCOMPARE(failure.value("status"), status.isUndefined() ? QJsonValue() : status);
        QCOMPARE(failure.value("timeout_seconds").toInt(), timeoutSeconds);
        QCOMPARE(summary.value("indices_run").toInteger(), index);
    }
}

void HarnoxCheckTest::failuresFoundBeforeACrashAreKept() {
    const QString library = faultLibrary("refuses_then_crashes");
    const auto text = runCheck({"--library", library});
    QCOMPARE(text.exitStatus, 3);
    QVERIFY2(failureReportLine(qtexts::kStoreRefused, 1000, byteAtIndex(1000))
                 .match(text.err)
                 .hasMatch(),
             qPrintable(text.err));
    const QString number = QStringLiteral("[0-9.]+");
    const QRegularExpression summaryLine(
        u'^' + textPattern(qtexts::kSummary, {"1", number, number, number}),
        QRegularExpression::MultilineOption);
    QVERIFY2(summaryLine.match(text.err).hasMatch(), qPrintable(text.err));

    const auto summary = jsonSummary(runCheck({"--json", "--library", library}));
    QCOMPARE(summary.value("refused_stores").toInteger(), 1);
    QCOMPARE(summary.value("indices_run").toInteger(), 2000);
    QCOMPARE(summary.value("failure").toObject().value("index").toInt(), 2000);
}

void HarnoxCheckTest::libraryOutputGoesToStandardErrorMarkedAsTheLibrarys_data() {
    QTest::addColumn<QStringList>("options");
    QTest::newRow("log") << QStringList();
    QTest::newRow("json") << QStringList{"--json"};
}

void HarnoxCheckTest::libraryOutputGoesToStandardErrorMarkedAsTheLibrarys() {
    QFETCH(QStringList, options);
    const auto finished = runCheck(options + QStringList{"--library", faultLibrary("prints")});
    QCOMPARE(finished.exitStatus, 0);
    QVERIFY2(!finished.out.contains(QStringLiteral("LetData:")), qPrintable(finished.out));
    for (const QStringView line : {u"LetData: first store\n", u"LetData: a word on stderr\n"}) {
        QVERIFY2(finished.err.contains(qtexts::kLibraryOutput.toString().append(line)),
                 qPrintable(finished.err));
    }
    if (options.isEmpty()) {
        QCOMPARE(finished.out, windowLog(faultLibrary("keeps_every_byte").toStdString()) + u'\n');
    } else {
        QJsonParseError error{};
        QJsonDocument::fromJson(finished.out.toUtf8(), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
    }
}

// In a test made after harnox-check has written its log, as in the first, what the library writes
// on its two streams comes out in the order it wrote it: each of its stores at index 0 says a line
// on standard output, then one on standard error.
void HarnoxCheckTest::libraryStreamsKeepTheirOrderInEveryTest() {
    const auto finished = runCheck({"--tests", "run,address", "--library", faultLibrary("prints")});
    QCOMPARE(finished.exitStatus, 0);
    QStringList said;
    for (const QString& line : finished.err.split(u'\n')) {
        if (line.startsWith(qtexts::kLibraryOutput))
            said << line.mid(qtexts::kLibraryOutput.size());
    }
    // The run stores at index 0 once, the address test once in each of its four passes.
    QCOMPARE(said.size(), 10);
    for (qsizetype at = 0; at < said.size(); at += 2) {
        QCOMPARE(said.at(at), QStringLiteral("LetData: first store"));
        QCOMPARE(said.at(at + 1), QStringLiteral("LetData: a word on stderr"));
    }
}

// With no --library and none in the folders the window looks in, the run is made in this process
// on the library that the loader's search path gives; it stays loaded there. Every other test
// still loads it afresh, its constructors run again, as in a program of its own.
void HarnoxCheckTest::aLibraryLoadedForTheRunIsLoadedAfreshForEachOtherTest() {
    QTemporaryDir programs;
    QTemporaryDir libraries;
    const QString check = programs.filePath(QStringLiteral("harnox-check"));
    QVERIFY(QFile::copy(QStringLiteral(HARNOX_CHECK), check));
    const QString runner = QFileInfo(QStringLiteral(HARNOX_CHECK))
                               .dir()
                               .filePath(QStringLiteral("harnox-test-runner"));
    QVERIFY(QFile::copy(runner, programs.filePath(QStringLiteral("harnox-test-runner"))));
    QVERIFY(QFile::copy(faultLibrary("prints_also_while_loading"),
                        libraries.filePath(QStringLiteral("libKIBRANDO.so"))));
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), libraries.path());
    const auto finished = runProgram(check, {"--tests", "run,address"}, environment);
    QCOMPARE(finished.exitStatus, 0);
    // The run's own loading, in this process, goes to standard output unmarked.
    QVERIFY2(finished.out.contains(QStringLiteral("KIBRANDO: loaded")), qPrintable(finished.out));
    QVERIFY2(finished.err.contains(qtexts::kLibraryOutput.toString() +
                                   QStringLiteral("KIBRANDO: loaded")),
             qPrintable(finished.err));
}

void HarnoxCheckTest::librarysTextIsShownNotObeyed_data() {
    QTest::addColumn<QByteArray>("said");      // what the library says, as bytes
    QTest::addColumn<QString>("shown");        // as the text reports show it
    QTest::addColumn<QString>("exceptional");  // as the JSON keeps its exception's text
    // As the report shows the exception's text, where that is not what the output line shows.
    QTest::addColumn<QString>("reasonShown");
    // Each moves the terminal's cursor, erases or rewrites a line, rings, or turns text around.
    QTest::newRow("escape sequences: up a line, erase it")
        << QByteArray("\x1b[1A\x1b[2Kgone") << "\\x1b[1A\\x1b[2Kgone"
        << "\x1b[1A\x1b[2Kgone" << QString();
    QTest::newRow("carriage return") << QByteArray("over\rwritten") << "over\\x0dwritten"
                                     << "over\rwritten" << QString();
    QTest::newRow("bell and backspace") << QByteArray("ring\a\b") << "ring\\x07\\x08"
                                        << "ring\a\b" << QString();
    QTest::newRow("delete") << QByteArray("del\x7f") << "del\\x7f"
                            << "del\x7f" << QString();
    // An exception's text ends at its NUL; the output goes on.
    QTest::newRow("NUL") << QByteArray("nul\0after", 9) << "nul\\x00after"
                         << "nul" << QString();
    QTest::newRow("C1 control sequence introducer") << QByteArray(
                                                           "c1\xc2\x9b"
                                                           "2J")
                                                    << "c1\\x9b2J"
                                                    << QString::fromUtf8(
                                                           "c1\xc2\x9b"
                                                           "2J")
                                                    << QString();
    QTest::newRow("right-to-left override")
        << QByteArray("abc\xe2\x80\xaetxt.exe") << "abc\\u202etxt.exe"
        << QString::fromUtf8("abc\xe2\x80\xaetxt.exe") << QString();
    QTest::newRow("left-to-right isolate and its end")
        << QByteArray("\xe2\x81\xa6x\xe2\x81\xa9") << "\\u2066x\\u2069"
        << QString::fromUtf8("\xe2\x81\xa6x\xe2\x81\xa9") << QString();
    // A CR LF line end, as Windows programs write, is a line break; a CR inside an exception's
    // text is not.
    QTest::newRow("CR LF line end") << QByteArray("crlf\r") << "crlf"
                                    << "crlf\r"
                                    << "crlf\\x0d";
    // What a terminal shows as it is stays as it is, a backslash and text of other scripts too.
    QTest::newRow("tab, backslash and Japanese")
        << QByteArray("a\tb\\x1b \xe6\x97\xa5\xe6\x9c\xac")
        << QString::fromUtf8("a\tb\\x1b \xe6\x97\xa5\xe6\x9c\xac")
        << QString::fromUtf8("a\tb\\x1b \xe6\x97\xa5\xe6\x9c\xac") << QString();
}

// What a library writes, and the text of the exception it lets out, reach the text reports with
// every control character shown as an escape, so that the terminal obeys none of them; the JSON
// keeps the exception's text exactly, as JSON escapes it.
void HarnoxCheckTest::librarysTextIsShownNotObeyed() {
    QFETCH(QByteArray, said);
    QFETCH(QString, shown);
    QFETCH(QString, exceptional);
    QFETCH(QString, reasonShown);
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HARNOX_FAULT_TEXT_HEX"), QString::fromLatin1(said.toHex()));
    const auto check = [&](const QStringList& options) {
        const auto run = harnox::testing::qt::runProgram(
            QStringLiteral(HARNOX_CHECK), options + QStringList{"--library", faultLibrary("tells")},
            environment);
        return Finished{run.exitStatus, QString::fromUtf8(run.out), run.err};
    };
    const auto obeyable = [](const QString& text) {
        return std::any_of(text.begin(), text.end(), [](QChar character) {
            const char16_t code = character.unicode();
            return (code < 0x20 && code != u'\n' && code != u'\t') ||
                   (code >= 0x7F && code <= 0x9F) || (code >= 0x202A && code <= 0x202E) ||
                   (code >= 0x2066 && code <= 0x2069);
        });
    };
    const Finished text = check({});
    QCOMPARE(text.exitStatus, 2);
    QVERIFY2(!obeyable(text.out) && !obeyable(text.err), qPrintable(text.out + text.err));
    // The output's line, whole, and the exception's text as the reason the library failed.
    QVERIFY2(text.err.contains(qtexts::kLibraryOutput.toString() + shown + u'\n'),
             qPrintable(text.err));
    const QString shownException =
        !reasonShown.isNull() ? reasonShown : shown.left(shown.indexOf(QStringLiteral("\\x00")));
    QVERIFY2(text.err.contains(qtexts::kReason.toString() + shownException + u'\n'),
             qPrintable(text.err));

    const Finished json = check({"--json"});
    QCOMPARE(json.exitStatus, 2);
    QVERIFY2(!obeyable(json.err), qPrintable(json.err));
    const QJsonObject failure = jsonSummary(json).value("failure").toObject();
    QCOMPARE(failure.value("kind").toString(), QStringLiteral("exception"));
    QCOMPARE(failure.value("reason").toString(), exceptional);
}

void HarnoxCheckTest::inProcessCallsTheLibraryInThisProcess() {
    // As before isolation: what the library prints lands in the output unmarked, and a library
    // that exits takes harnox-check with it.
    const auto prints = runCheck({"--in-process", "--library", faultLibrary("prints")});
    QCOMPARE(prints.exitStatus, 0);
    QVERIFY2(prints.out.contains(QStringLiteral("LetData: first store")), qPrintable(prints.out));
    QVERIFY(!prints.err.contains(qtexts::kLibraryOutput));

    const auto exits =
        runCheck({"--in-process", "--json", "--library", faultLibrary("exits_in_letdata")});
    QCOMPARE(exits.exitStatus, 0);
    QVERIFY2(exits.out.isEmpty(), qPrintable(exits.out));

    const auto keeping = runCheck({"--in-process", "--json", "--size", "1000", "--library",
                                   faultLibrary("keeps_every_byte")});
    QCOMPARE(keeping.exitStatus, 0);
    QCOMPARE(jsonSummary(keeping).value("indices_run").toInteger(), 1001);
}

void HarnoxCheckTest::loadFailureNamesThePathGivenAndTheLoadersReason_data() {
    QTest::addColumn<QString>("library");
    QTest::addColumn<QString>("reason");

    // A folder beside one that does hold a library, so that only the given path can be meant.
    QTest::newRow("missing file")
        << QStringLiteral(HARNOX_FAULT_DIR "/keeps_every_byte/libMISSING.so")
        << QStringLiteral(
               HARNOX_FAULT_DIR
               "/keeps_every_byte/libMISSING.so: cannot open shared object file: No such file "
               "or directory");
    QTest::newRow("relative missing file")
        << QStringLiteral("libMISSING.so")
        << QStringLiteral("./libMISSING.so: cannot open shared object file");
    QTest::newRow("dangling symbolic link")
        << QStringLiteral("DANGLING") << QStringLiteral("cannot open shared object file");
    QTest::newRow("not a library")
        << faultLibrary("not_a_library") << QStringLiteral("file too short");
}

void HarnoxCheckTest::loadFailureNamesThePathGivenAndTheLoadersReason() {
    QFETCH(QString, library);
    QFETCH(QString, reason);
    QTemporaryDir folder;
    if (library == u"DANGLING") {
        library = folder.filePath(QStringLiteral("libKIBRANDO.so"));
        QVERIFY(QFile::link(folder.filePath(QStringLiteral("gone.so")), library));
    }
    const auto finished = runCheck({"--json", "--library", library});
    QCOMPARE(finished.exitStatus, 2);
    QVERIFY2(finished.err.contains(boxWithReason(qtexts::kLibraryNotLoaded.arg(library), {})),
             qPrintable(finished.err));
    QVERIFY2(finished.err.contains(reason), qPrintable(finished.err));
    const auto summary = jsonSummary(finished);
    QCOMPARE(summary.value("library").toString(), library);
    QCOMPARE(summary.value("outcome").toString(), QStringLiteral("library_failed"));
    // As scripts have always read it: the keys in order, and no time written as 0, not 0.0.
    QVERIFY2(finished.out.contains(
                 QStringLiteral("\"max_nanoseconds_per_index\":0,\"min_nanoseconds_per_index\":0,"
                                "\"nanoseconds_per_index\":0,\"outcome\":\"library_failed\",")),
             qPrintable(finished.out));
    const auto failure = summary.value("failure").toObject();
    QCOMPARE(failure.value("kind").toString(), QStringLiteral("library_not_loaded"));
    QCOMPARE(failure.value("file").toString(), library);
    QVERIFY2(failure.value("reason").toString().contains(reason),
             qPrintable(failure.value("reason").toString()));
}

void HarnoxCheckTest::pathThatIsNotUtf8IsLoadedAsGiven() {
    QTemporaryDir folder;
    // The shell makes the name's bytes, 0xFF 0xFE, which no UTF-8 text holds.
    const auto finished = runCheckFromShell(
        QStringLiteral("name=\"$1/$(printf '\\377\\376').so\"; cp \"$2\" \"$name\" && "
                       "\"$0\" --json --size 1000 --library \"$name\"; status=$?; rm -f \"$name\"; "
                       "exit $status"),
        {folder.path(), faultLibrary("keeps_every_byte")});
    QCOMPARE(finished.exitStatus, 0);
    const QJsonObject summary = jsonSummary(finished);
    QCOMPARE(summary.value("indices_run").toInteger(), 1001);
    // The text cannot hold the name; the bytes beside it do, exactly.
    QVERIFY(summary.value("library").toString().endsWith(QStringLiteral("/\uFFFD\uFFFD.so")));
    QCOMPARE(summary.value("library_bytes").toString(),
             QString::fromLatin1((folder.path().toUtf8() + "/\xFF\xFE.so").toHex()));
}

void HarnoxCheckTest::failedWriteToStandardOutputIsAnError_data() {
    QTest::addColumn<QString>("redirection");
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("reason");
    QTest::newRow("full device, log") << ">/dev/full"
                                      << ""
                                      << "No space left on device";
    QTest::newRow("full device, json") << ">/dev/full"
                                       << "--json"
                                       << "No space left on device";
    QTest::newRow("full device, help") << ">/dev/full"
                                       << "--help"
                                       << "No space left on device";
    QTest::newRow("closed, log") << ">&-"
                                 << ""
                                 << "Bad file descriptor";
    QTest::newRow("closed, json") << ">&-"
                                  << "--json"
                                  << "Bad file descriptor";
    QTest::newRow("closed, in process") << ">&-"
                                        << "--in-process"
                                        << "Bad file descriptor";
}

void HarnoxCheckTest::failedWriteToStandardOutputIsAnError() {
    QFETCH(QString, redirection);
    QFETCH(QString, options);
    QFETCH(QString, reason);
    const auto finished = runCheckFromShell(
        QStringLiteral("exec \"$0\" --size 1000 --library \"$1\" %1 %2").arg(options, redirection),
        {faultLibrary("keeps_every_byte")});
    QCOMPARE(finished.exitStatus, 74);
    QVERIFY2(finished.err.contains(
                 qtexts::kStdoutFailed.toString().append(qtexts::kReason).append(reason)),
             qPrintable(finished.err));
}

void HarnoxCheckTest::timeoutSparesALibraryThatKeepsMoving() {
    // Half a billion indices take longer than the limit, but no one call does.
    QElapsedTimer clock;
    clock.start();
    const auto moving = runCheck({"--json", "--timeout", "1", "--size", "100000000", "--repeat",
                                  "5", "--library", faultLibrary("keeps_every_byte")});
    QVERIFY2(clock.elapsed() > 1000, "the runs outlasted the limit");
    QCOMPARE(moving.exitStatus, 0);
    QCOMPARE(jsonSummary(moving).value("failure"), QJsonValue());
}

void HarnoxCheckTest::repeatRunsOnOneLibraryAndCountsFailuresOverAllRuns() {
    const auto refused =
        runCheck({"--json", "--repeat", "3", "--library", faultLibrary("refuse_one")});
    QCOMPARE(refused.exitStatus, 1);
    const auto summary = jsonSummary(refused);
    QCOMPARE(summary.value("runs").toInt(), 3);
    QCOMPARE(summary.value("repeat").toInt(), 3);
    QCOMPARE(summary.value("refused_stores").toInteger(), 3);
    QCOMPARE(summary.value("indices_run").toInteger(), 3 * (qint64{5000000} + 1));
    const double minimum = summary.value("min_nanoseconds_per_index").toDouble();
    const double median = summary.value("nanoseconds_per_index").toDouble();
    const double maximum = summary.value("max_nanoseconds_per_index").toDouble();
    QVERIFY(minimum > 0.0);
    QVERIFY(minimum <= median && median <= maximum);

    // The unseeded sequence runs on from one run to the next, as in the window: the byte
    // refused at index 2,500,000 is that run's own.
    const auto text = runCheck({"--repeat", "2", "--library", faultLibrary("refuse_one")});
    for (const int32_t index : {2500000, 5000001 + 2500000}) {
        QVERIFY2(failureReportLine(qtexts::kStoreRefused, 2500000, byteAtIndex(index))
                     .match(text.err)
                     .hasMatch(),
                 qPrintable(text.err));
    }
    const QString time = QStringLiteral("[0-9.]+");
    QVERIFY2(text.err.contains(QRegularExpression(
                 QRegularExpression::escape(qtexts::kListSeparator.toString()) +
                     textPattern(qtexts::kPerIndexRange, {time, time, time, "2"}) + u'$',
                 QRegularExpression::MultilineOption)),
             qPrintable(text.err));
    QCOMPARE(text.out.count(qtexts::kStarted), 2);
}

void HarnoxCheckTest::severalLibrariesGiveOneRowEachAndTheWorstStatus_data() {
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QStringList>("verdicts");
    QTest::addColumn<int>("exitStatus");
    const QString passed = qtexts::kPassed.toString();
    const QString faults = qtexts::kVerdictFaults.toString();
    const QString unusable = qtexts::kVerdictUnusable.toString();
    const QString abnormalEnd = qtexts::kVerdictAbnormalEnd.toString();
    QTest::newRow("all pass") << QStringList{"keeps_every_byte", "reserve_returns_minus_one"}
                              << QStringList{passed, passed} << 0;
    QTest::newRow("one with faults")
        << QStringList{"keeps_every_byte", "corrupt_one"} << QStringList{passed, faults} << 1;
    QTest::newRow("one unusable") << QStringList{"no_getdata", "corrupt_one", "keeps_every_byte"}
                                  << QStringList{unusable, faults, passed} << 2;
    QTest::newRow("one crashes, the next still runs")
        << QStringList{"crashes_in_letdata", "keeps_every_byte"} << QStringList{abnormalEnd, passed}
        << 3;
}

void HarnoxCheckTest::severalLibrariesGiveOneRowEachAndTheWorstStatus() {
    QFETCH(QStringList, faults);
    QFETCH(QStringList, verdicts);
    QFETCH(int, exitStatus);
    QStringList arguments;
    for (const auto& fault : faults) arguments << "--library" << faultLibrary(qPrintable(fault));

    const auto table = runCheck(arguments);
    QCOMPARE(table.exitStatus, exitStatus);
    const QStringList lines = table.err.split(u'\n');
    const auto header = std::find_if(lines.begin(), lines.end(), [](const QString& line) {
        return line.startsWith(qtexts::kLibraryHead.toString().append(u' ')) &&
               line.contains(qtexts::kRatioHead);
    });
    QVERIFY2(header != lines.end(), qPrintable(table.err));
    // One row each, in the order given; the table's columns are checkreport_test's.
    QVERIFY2(lines.size() > (header - lines.begin()) + faults.size(), qPrintable(table.err));
    for (qsizetype row = 0; row < faults.size(); ++row) {
        const QString line = *(header + 1 + row);
        QVERIFY2(line.startsWith(faultLibrary(qPrintable(faults[row])) + u' '), qPrintable(line));
        QCOMPARE(line.split(u' ', Qt::SkipEmptyParts).value(1), verdicts[row]);
    }

    const auto json = runCheck(arguments + QStringList{"--json"});
    QCOMPARE(json.exitStatus, exitStatus);
    const QJsonArray summaries = QJsonDocument::fromJson(json.out.toUtf8()).array();
    QCOMPARE(summaries.size(), faults.size());
    for (qsizetype row = 0; row < faults.size(); ++row) {
        const QJsonObject summary = summaries[row].toObject();
        QCOMPARE(summary.value("library").toString(), faultLibrary(qPrintable(faults[row])));
        const QStringList verdictByStatus{
            qtexts::kPassed.toString(), qtexts::kVerdictFaults.toString(),
            qtexts::kVerdictUnusable.toString(), qtexts::kVerdictAbnormalEnd.toString()};
        QCOMPARE(summary.value("exit_status").toInt(), verdictByStatus.indexOf(verdicts[row]));
    }
}

using CaseVerdicts = QMap<QString, QString>;

QStringList allEdgeCases() {
    return {"letdata-before-charalocc",
            "getdata-before-charalocc",
            "charalocc-0",
            "charalocc-minus-1",
            "index-minus-1",
            "letdata-size",
            "getdata-size",
            "index-size-plus-1",
            "index-int32-max",
            "value-minus-1",
            "value-256",
            "second-charalocc-old-top-index",
            "free-then-letdata"};
}

// Every case but those named is passed.
CaseVerdicts passedBut(const CaseVerdicts& others) {
    CaseVerdicts verdicts;
    for (const auto& edgeCase : allEdgeCases())
        verdicts[edgeCase] = others.value(edgeCase, "passed");
    return verdicts;
}

void HarnoxCheckTest::edgesGiveEachCaseItsVerdict_data() {
    QTest::addColumn<QString>("library");
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<CaseVerdicts>("verdicts");

    QTest::newRow("our library") << QStringLiteral(HARNOX_OUR_LIBRARY) << 0 << passedBut({});
    // Their faults lie at indices no edge case reaches, or in the run's reservation only.
    for (const char* fault :
         {"keeps_every_byte", "no_reserve", "refuse_all", "refuse_one", "corrupt_one",
          "reserve_returns_minus_one", "exits_in_letdata", "crashes_in_letdata",
          "refuses_then_crashes", "aborts_in_getdata", "hangs_in_getdata", "prints"}) {
        QTest::newRow(fault) << faultLibrary(fault) << 0 << passedBut({});
    }
    const QString touched = QStringLiteral("touched_memory_outside_its_block");
    QTest::newRow("unchecked_index") << faultLibrary("unchecked_index") << 1
                                     << passedBut({{"index-minus-1", touched},
                                                   {"index-size-plus-1", touched},
                                                   {"index-int32-max", "crashed"},
                                                   {"second-charalocc-old-top-index", touched}});
    // It reserves exactly the size asked for, so the top index is one byte past its block.
    QTest::newRow("one_byte_overflow")
        << faultLibrary("one_byte_overflow") << 1
        << passedBut({{"letdata-size", touched}, {"getdata-size", touched}});
    QTest::newRow("hangs_on_negative_index")
        << faultLibrary("hangs_on_negative_index") << 1 << passedBut({{"index-minus-1", "hung"}});
    CaseVerdicts throwing;
    CaseVerdicts noGetData;
    for (const auto& edgeCase : allEdgeCases()) {
        if (!edgeCase.contains(QStringLiteral("before-charalocc"))) throwing[edgeCase] = "crashed";
        // Only the cases that call GetData miss it.
        if (edgeCase != u"letdata-before-charalocc" && edgeCase != u"letdata-size")
            noGetData[edgeCase] = "not_checked";
    }
    QTest::newRow("throwing") << faultLibrary("throwing") << 1 << passedBut(throwing);
    CaseVerdicts allCrashed;
    for (const auto& edgeCase : allEdgeCases()) allCrashed[edgeCase] = "crashed";
    QTest::newRow("aborts_while_loading")
        << faultLibrary("aborts_while_loading") << 1 << allCrashed;
    QTest::newRow("no_getdata") << faultLibrary("no_getdata") << 2 << passedBut(noGetData);
    QTest::newRow("not_a_library") << faultLibrary("not_a_library") << 2 << CaseVerdicts();
    QTest::newRow("missing file") << faultLibrary("empty") << 2 << CaseVerdicts();
}

void HarnoxCheckTest::edgesGiveEachCaseItsVerdict() {
    if (harnox::testing::kAddressSanitizer)
        QSKIP(
            "electric-fence cannot be preloaded into a program built with AddressSanitizer, "
            "and there the fault libraries' touches outside their blocks are its findings");
    QFETCH(QString, library);
    QFETCH(int, exitStatus);
    QFETCH(CaseVerdicts, verdicts);
    const auto finished = runCheck({"--edges", "--json", "--timeout", "1", "--library", library});
    QCOMPARE(finished.exitStatus, exitStatus);
    const QJsonObject probe = jsonSummary(finished);
    QCOMPARE(probe.value("library").toString(), library);
    QCOMPARE(probe.value("exit_status").toInt(), exitStatus);
    QVERIFY(probe.value("memory_checked").toBool());
    CaseVerdicts found;
    for (const auto& value : probe.value("cases").toArray()) {
        const QJsonObject edgeCase = value.toObject();
        found[edgeCase.value("case").toString()] = edgeCase.value("verdict").toString();
        QVERIFY(!edgeCase.value("result").toString().isEmpty());
    }
    QCOMPARE(found, verdicts);
    if (verdicts.isEmpty()) {
        QCOMPARE(probe.value("failure").toObject().value("kind").toString(),
                 QStringLiteral("library_not_loaded"));
        QVERIFY(!probe.value("failure").toObject().value("reason").toString().isEmpty());
    }
}

void HarnoxCheckTest::edgesTableShowsEveryCaseAndSaysWhatFailed() {
    if (harnox::testing::kAddressSanitizer)
        QSKIP(
            "electric-fence cannot be preloaded into a program built with AddressSanitizer, "
            "and there the fault libraries' touches outside their blocks are its findings");
    const auto finished = runCheck({"--edges", "--library", faultLibrary("unchecked_index")});
    QCOMPARE(finished.exitStatus, 1);
    const QStringList lines = finished.out.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1 + allEdgeCases().size());
    QVERIFY(lines.front().startsWith(qtexts::kEdgeCaseHead));
    const auto line = [&](QStringView title) {
        const auto found = std::find_if(lines.begin(), lines.end(), [&](const QString& candidate) {
            return candidate.startsWith(title.toString().append(u' '));
        });
        return found != lines.end() ? *found : QString();
    };
    // The calls one after another, then, where a guard page caught the library, the last call
    // and how its child ended.
    const auto calls = [](const QStringList& each) {
        return each.join(qtexts::kListSeparator.toString());
    };
    const QString pastTheTop = line(qtexts::kEdgeIndexSizePlus1);
    QVERIFY2(pastTheTop.contains(calls({"LetData(1001, 1) = 3", "GetData(1001) = 1"}) +
                                 qtexts::kEdgeGuarded.arg(qtexts::kGuardAbove, u"LetData(1001, 1)",
                                                          qtexts::kEdgeSignalled.arg(u"SIGSEGV"))),
             qPrintable(finished.out));
    QVERIFY(pastTheTop.endsWith(qtexts::kEdgeTouchedOutside));
    QVERIFY(
        line(qtexts::kEdgeIndexMinus1)
            .contains(QRegularExpression(textPattern(
                qtexts::kEdgeGuarded, {QRegularExpression::escape(qtexts::kGuardBelow.toString()),
                                       QStringLiteral(".+"), QStringLiteral(".+")}))));
    QVERIFY(line(qtexts::kEdgeIndexInt32Max).endsWith(qtexts::kEdgeCrashed));
    QVERIFY(
        line(qtexts::kEdgeValue256).contains(calls({"LetData(0, 256) = -1", "GetData(0) = 0"})));
    QVERIFY(line(qtexts::kEdgeValue256).endsWith(qtexts::kPassed));
}

void HarnoxCheckTest::edgesWithoutElectricFenceSayTheyCouldNotCheckMemory() {
    if (harnox::testing::kAddressSanitizer)
        QSKIP(
            "electric-fence cannot be preloaded into a program built with AddressSanitizer, "
            "and there the fault libraries' touches outside their blocks are its findings");
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HARNOX_ELECTRIC_FENCE"), QString());
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(HARNOX_CHECK),
                  {"--edges", "--library", faultLibrary("unchecked_index")});
    QVERIFY(process.waitForFinished(60000));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    QVERIFY2(out.contains(qtexts::kEdgeNoElectricFence), qPrintable(out));
    // Only the crash is left to see.
    QCOMPARE(out.count(qtexts::kEdgeCrashed), 1);
    QCOMPARE(out.count(qtexts::kEdgeTouchedOutside), 0);
    QCOMPARE(out.count(qtexts::kEdgeHung), 0);
    QCOMPARE(process.exitCode(), 1);
}

}  // namespace

QTEST_MAIN(HarnoxCheckTest)
#include "harnox_check_test.moc"
