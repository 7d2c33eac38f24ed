// SPDX-License-Identifier: MIT
// Runs the real harnox-check against libraries that try to break out of the child process it
// runs them in, and checks that each is caught and reported as what it is, that nothing the
// library started outlives the check, and that harnox-check's memory stays small.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include "check/tests/qtsupport.h"
#include "testing/faultlib/faultlibrary.h"
#include "testing/support/sanitizers.h"
#include "texts/qtexts.h"

extern char** environ;

namespace {

// More than harnox-check needs for itself, far less than a library's flood would take.
constexpr long kPeakMemoryLimitKiB = 64 * 1024;

struct Finished {
    int exitStatus = -1;
    QByteArray out;
    QString err;
    long peakMemoryKiB = 0;
    qint64 milliseconds = 0;
    off_t stdinConsumed = 0;  // how far anything read into the standard input it was given
};

using harnox::testing::qt::eitherText;
using harnox::testing::qt::textPattern;

QString escaped(QStringView text) {
    return QRegularExpression::escape(text.toString());
}

QString faultLibrary(const char* fault) {
    return QString::fromStdString(harnox::testing::faultLibrary(fault).string());
}

// Runs harnox-check with its standard input on a file that holds two lines, its output in
// files, and its peak resident memory as the kernel counted it.
Finished runCheck(const QStringList& arguments, const QTemporaryDir& folder) {
    const QByteArray in = (folder.path() + QStringLiteral("/stdin")).toLocal8Bit();
    const QByteArray out = (folder.path() + QStringLiteral("/stdout")).toLocal8Bit();
    const QByteArray err = (folder.path() + QStringLiteral("/stderr")).toLocal8Bit();
    QFile input(QString::fromLocal8Bit(in));
    if (!input.open(QIODevice::WriteOnly) || input.write("first\nsecond\n") != 13) return {};
    input.close();
    const int stdinFd = open(in.constData(), O_RDONLY | O_CLOEXEC);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdinFd, STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<QByteArray> texts{QByteArrayLiteral(HARNOX_CHECK)};
    for (const auto& argument : arguments) texts.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);

    Finished finished;
    QElapsedTimer clock;
    clock.start();
    pid_t child = -1;
    if (posix_spawn(&child, HARNOX_CHECK, &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        rusage usage{};
        if (wait4(child, &status, 0, &usage) == child) {
            finished.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            finished.peakMemoryKiB = usage.ru_maxrss;
        }
    }
    finished.milliseconds = clock.elapsed();
    posix_spawn_file_actions_destroy(&actions);
    finished.stdinConsumed = lseek(stdinFd, 0, SEEK_CUR);
    close(stdinFd);
    QFile outFile(QString::fromLocal8Bit(out));
    QFile errFile(QString::fromLocal8Bit(err));
    if (outFile.open(QIODevice::ReadOnly)) finished.out = outFile.readAll();
    if (errFile.open(QIODevice::ReadOnly)) finished.err = QString::fromUtf8(errFile.readAll());
    return finished;
}

// Every process ID the library wrote to the file, each still running or not.
QList<pid_t> processesStillRunning(const QString& pidFile) {
    QList<pid_t> running;
    QFile file(pidFile);
    if (!file.open(QIODevice::ReadOnly)) return running;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const pid_t pid = line.trimmed().toInt();
        if (pid > 0 && kill(pid, 0) == 0) running.append(pid);
    }
    return running;
}

class IsolationTest : public QObject {
    Q_OBJECT

private slots:
    void hostileLibraryIsCaughtAndReported_data();
    void hostileLibraryIsCaughtAndReported();
    void aCopyOfTheChildCannotDoubleTheLog();
    void mergedStreamsKeepEveryLineWhole();
};

void IsolationTest::hostileLibraryIsCaughtAndReported_data() {
    QTest::addColumn<QString>("library");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<QString>("kind");           // the JSON's failure kind; empty for none
    QTest::addColumn<QString>("message");        // a pattern that standard error must hold
    QTest::addColumn<qint64>("processesEnded");  // -1: as many as were still there

    const QStringList json{QStringLiteral("--json")};
    // A line of the library's output that kept nothing of a flood, only how much it left out.
    const QString floodLine = u'\n' + escaped(qtexts::kLibraryOutput) +
                              textPattern(qtexts::kOutputOmitted, {QStringLiteral("\\d+")}) + u'\n';
    QTest::newRow("reads standard input")
        << faultLibrary("reads_stdin") << json << 0 << QString() << QString() << 0ll;
    QTest::newRow("writes a line of 600 MB")
        << faultLibrary("writes_long_line") << json << 0 << QString()
        << escaped(qtexts::kOutputOmitted.toString().arg(629143600).append(u'\n')) << 0ll;
    QTest::newRow("floods its output while it hangs")
        << faultLibrary("floods_and_hangs") << QStringList{"--json", "--timeout", "2"} << 3
        << "timeout" << floodLine << 0ll;
    QTest::newRow("floods its output while it hangs, every edge case")
        << faultLibrary("floods_and_hangs") << QStringList{"--edges", "--timeout", "1"} << 1
        << QString() << floodLine << -1ll;
    QTest::newRow("leaves two processes running")
        << faultLibrary("leaves_processes") << json << 0 << QString()
        << escaped(qtexts::kProcessesEnded.toString().arg(2)) << 2ll;
    QTest::newRow("stops itself")
        << faultLibrary("stops_itself") << json << 3 << "stopped"
        << escaped(qtexts::kLibraryStopped.arg(u"SIGSTOP")
                       .append(u'\n')
                       .append(qtexts::kPlace)
                       .append(qtexts::kPlaceCall.toString().arg(u"LetData").arg(777))
                       .append(u'\n'))
        << 0ll;
    QTest::newRow("closes every descriptor from 3 up")
        << faultLibrary("closes_descriptors") << json << 3 << "channel_lost"
        << escaped(qtexts::kLibraryClosedChannel) << 0ll;
    QTest::newRow("forks, and the copy carries on the run")
        << faultLibrary("forks_and_runs_on") << json << 3 << "report_from_another_process"
        << textPattern(qtexts::kForeignReport, {QStringLiteral("\\d+")}) << -1ll;
    QTest::newRow("a named pipe given as the library")
        << QStringLiteral("fifo") << json << 2 << "library_not_loaded"
        << escaped(qtexts::kReason.toString().append(
               qtexts::kNotARegularFile.arg(qtexts::kFileKindFifo)))
        << 0ll;
    QTest::newRow("a named pipe given as the library, edge cases")
        << QStringLiteral("fifo") << QStringList{"--edges", "--json"} << 2 << "library_not_loaded"
        << QString() << 0ll;
}

void IsolationTest::hostileLibraryIsCaughtAndReported() {
    QFETCH(QString, library);
    QFETCH(QStringList, options);
    QFETCH(int, exitStatus);
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QFETCH(qint64, processesEnded);

    QTemporaryDir folder;
    if (library == QStringLiteral("fifo")) {
        library = folder.path() + QStringLiteral("/libKIBRANDO.so");
        QCOMPARE(mkfifo(library.toLocal8Bit().constData(), 0600), 0);
    }
    const QString pidFile = folder.path() + QStringLiteral("/pids");
    qputenv("HOSTILE_PID_FILE", pidFile.toLocal8Bit());
    const Finished finished =
        runCheck(options + QStringList{QStringLiteral("--library"), library}, folder);
    qunsetenv("HOSTILE_PID_FILE");

    QVERIFY2(
        finished.exitStatus == exitStatus,
        qPrintable(QStringLiteral("status %1: %2").arg(finished.exitStatus).arg(finished.err)));
    QVERIFY2(finished.err.contains(QRegularExpression(message)),
             qPrintable(finished.err.left(4000)));
    // Whatever happened, the answer comes whole, and nothing the library did kept it waiting.
    if (options.contains(QStringLiteral("--json"))) {
        QJsonParseError error{};
        const QJsonObject summary = QJsonDocument::fromJson(finished.out, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        const QJsonValue failure = summary.value(QStringLiteral("failure"));
        QCOMPARE(failure.isNull() ? QString() : failure.toObject().value("kind").toString(), kind);
        if (processesEnded >= 0) {
            QCOMPARE(summary.value(QStringLiteral("processes_ended")).toInteger(), processesEnded);
        }
    }
    QVERIFY2(finished.milliseconds < 60000, qPrintable(QString::number(finished.milliseconds)));
    QCOMPARE(finished.stdinConsumed, off_t{0});
    QCOMPARE(processesStillRunning(pidFile), QList<pid_t>());
    if (!harnox::testing::kAddressSanitizer) {
        QVERIFY2(finished.peakMemoryKiB < kPeakMemoryLimitKiB,
                 qPrintable(QStringLiteral("%1 KiB").arg(finished.peakMemoryKiB)));
    }
}

void IsolationTest::aCopyOfTheChildCannotDoubleTheLog() {
    QTemporaryDir folder;
    const Finished finished =
        runCheck({QStringLiteral("--library"), faultLibrary("forks_and_runs_on")}, folder);
    QCOMPARE(finished.exitStatus, 3);
    const QString log = QString::fromUtf8(finished.out);
    QCOMPARE(log.count(qtexts::kStarted), 1);
    QVERIFY2(log.count(qtexts::kFilling) <= 1, qPrintable(log));
}

void IsolationTest::mergedStreamsKeepEveryLineWhole() {
    // Every line, from either stream, is one of these, whole: a log line, a report, the
    // summary, the retention test's result or a line of the table of tests. A line of one stream
    // cut into by the other is none of them.
    const QString count = QStringLiteral("\\d+");
    const QString time = QStringLiteral("[0-9.]+");
    const QString separator = escaped(qtexts::kListSeparator);
    const QString columns = QStringLiteral(" +");
    const QStringList lineShapes{
        QString(),
        eitherText({qtexts::kStarted, qtexts::kFilling, qtexts::kDone, qtexts::kDoneWithFailures}),
        QStringLiteral("\\t") + count + escaped(qtexts::kReserved),
        QStringLiteral("\\t") + escaped(qtexts::kFilled),
        QStringLiteral("\\t") + textPattern(qtexts::kFilledWithFailures, {count, count}),
        textPattern(qtexts::kFailureReport,
                    {eitherText({qtexts::kStoreRefused, qtexts::kMismatch}), count, count, count}),
        textPattern(qtexts::kSummary, {count, count, count, time}) + separator +
            textPattern(qtexts::kPerIndex, {time}),
        textPattern(qtexts::kLabelled,
                    {escaped(qtexts::kTestRetention),
                     escaped(qtexts::kPassed) +
                         textPattern(qtexts::kBracketed,
                                     {textPattern(qtexts::kIndicesChecked, {count}) + separator +
                                      textPattern(qtexts::kIndicesLeftOut, {count}) + separator +
                                      textPattern(qtexts::kPerIndex, {time})})}),
        escaped(qtexts::kTestHead) + columns + escaped(qtexts::kVerdictHead) + columns +
            escaped(qtexts::kFailuresHead) + columns + escaped(qtexts::kPerIndexHead),
        eitherText({qtexts::kTestRun, qtexts::kTestRetention}) + columns + QStringLiteral("\\S+") +
            columns + count + columns + textPattern(qtexts::kNanoseconds, {time}),
    };
    const QRegularExpression wholeLine(
        QStringLiteral("^(") + lineShapes.join(QStringLiteral(")$|^(")) + QStringLiteral(")$"));
    for (int attempt = 0; attempt < 5; ++attempt) {
        QProcess shell;
        shell.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"), QStringLiteral("\"$0\" --library \"$1\" 2>&1"),
                     QStringLiteral(HARNOX_CHECK), faultLibrary("refuse_several")});
        QVERIFY(shell.waitForFinished(60000));
        const QStringList lines = QString::fromUtf8(shell.readAllStandardOutput()).split(u'\n');
        QVERIFY(lines.size() > 20);
        for (const QString& line : lines) {
            QVERIFY2(wholeLine.match(line).hasMatch(), qPrintable(line));
        }
    }
}

}  // namespace

QTEST_GUILESS_MAIN(IsolationTest)
#include "isolation_test.moc"
