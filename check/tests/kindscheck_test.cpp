// SPDX-License-Identifier: MIT
// harnox-check against a library of every kind it runs: the native build, the 32-bit Linux one,
// and the x86-64 and i686 DLLs under wine. One table, a row per kind and behaviour: a library of
// another kind must end as its native build ends, with the same status, verdicts, counts, entry
// and index, and the same log and reports to the character; what only a DLL has (the names and
// convention of its entries, the guard that electric-fence cannot keep over a Windows heap) is
// reported for what it is; and a file that no runner here loads, or a runner that is missing, is
// named with status 2. A 32-bit Linux library is guarded, and its edges probed, as a native one.
// Wine's prefix is made once, before the first row, in the build folder.
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <tuple>

#include <cerrno>
#include <cstring>

#include "check/child/childprocess.h"
#include "check/tests/qtsupport.h"
#include "testing/faultlib/faultlibrary.h"
#include "testing/support/libraryheaders.h"
#include "texts/qtexts.h"

namespace {

using harnox::testing::qt::textPattern;

QString escaped(QStringView text) {
    return QRegularExpression::escape(text.toString());
}

using Finished = harnox::testing::qt::ProgramRun;
using harnox::testing::qt::runProgram;

// harnox-check, with HARNOX_ELECTRIC_FENCE set to fence where fence is not null.
Finished runCheck(const QStringList& arguments, const QString& fence = {}) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!fence.isNull()) environment.insert(QStringLiteral("HARNOX_ELECTRIC_FENCE"), fence);
    return runProgram(QStringLiteral(HARNOX_CHECK), arguments, environment);
}

bool built(const QString& folder) {
    return QStringLiteral(HARNOX_OTHER_KINDS_BUILT).split(u',').contains(folder);
}

// A kind's library: our own (variant "") or a fault library, as built for that kind; the native
// build's folder is "".
QString libraryOf(const QString& folder, const QString& variant) {
    if (folder.isEmpty()) {
        if (variant.isEmpty()) return QStringLiteral(HARNOX_OUR_LIBRARY);
        return QString::fromStdString(
            harnox::testing::faultLibrary(variant.section(u'/', 1).toStdString()).string());
    }
    const QString file = folder.startsWith(u"windows") ? QStringLiteral("KIBRANDO.dll")
                                                       : QStringLiteral("libKIBRANDO.so");
    return QDir::cleanPath(QStringLiteral(HARNOX_OTHER_KINDS_DIR "/") + folder + u'/' + variant +
                           u'/' + file);
}

// What the native build says, once for each library, options and electric-fence.
const Finished& nativeRun(const QString& variant, const QStringList& arguments,
                          const QString& fence = {}) {
    static QMap<QString, Finished> done;
    const QString key = variant + u'\n' + arguments.join(u'\n') + u'\n' +
                        (fence.isNull() ? QStringLiteral("-") : fence);
    if (!done.contains(key)) {
        done.insert(key,
                    runCheck(arguments + QStringList{"--library", libraryOf({}, variant)}, fence));
    }
    return done[key];
}

// Standard error without what differs from one build, one machine and one moment to another:
// the times, and the line that names a DLL's entries.
QString comparableErrors(const QString& err) {
    const QString any = QStringLiteral(".+");
    const QString count = QStringLiteral("([0-9]+)");
    static const QRegularExpression entriesLine(
        u'^' + textPattern(qtexts::kEntriesFound, {any, any}) + u'$');
    static const QRegularExpression time(
        textPattern(qtexts::kNanoseconds, {QStringLiteral("[0-9]+\\.[0-9]+")}));
    static const QRegularExpression summary(
        textPattern(qtexts::kSummary, {count, count, count, QStringLiteral("[0-9.]+")}));
    QStringList kept;
    for (const QString& line : err.split(u'\n')) {
        if (entriesLine.match(line).hasMatch()) continue;
        QString stable = line;
        stable.replace(time, qtexts::kNanoseconds.arg(u"N"));
        stable.replace(summary, qtexts::kSummary.arg(u"\\1", u"\\2", u"\\3", u"N"));
        stable.replace(QRegularExpression(QStringLiteral(" +")), QStringLiteral(" "));
        kept.append(stable);
    }
    return kept.join(u'\n');
}

// Whether electric-fence guards a library of the kind built in folder ("" native) here: not a
// DLL's Windows heap, and a 32-bit Linux library's only where the build found electric-fence for
// i386.
bool guarded(const QString& folder) {
    if (folder.isEmpty()) return true;
    return folder == u"linux-i386" && HARNOX_I386_GUARDED;
}

// What a run's outcome must share with the native build's: everything but the times, the files,
// the entries and, where electric-fence cannot guard the kind, the guard.
QJsonObject comparable(QJsonObject summary, bool withGuard) {
    for (const char* key : {"library", "loaded_file", "elapsed_seconds", "nanoseconds_per_index",
                            "min_nanoseconds_per_index", "max_nanoseconds_per_index", "entries"}) {
        summary.remove(QLatin1StringView(key));
    }
    QJsonArray tests;
    for (const auto& value : summary.value(QStringLiteral("tests")).toArray()) {
        QJsonObject test = value.toObject();
        test.remove(QStringLiteral("nanoseconds_per_index"));
        if (test.value(QStringLiteral("failure")).isObject()) {
            QJsonObject failure = test.value(QStringLiteral("failure")).toObject();
            failure.remove(QStringLiteral("file"));
            failure.remove(QStringLiteral("windows_exception"));
            test.insert(QStringLiteral("failure"), failure);
        }
        if (withGuard || test.value(QStringLiteral("name")).toString() != u"guard")
            tests.append(test);
    }
    summary.insert(QStringLiteral("tests"), tests);
    if (summary.value(QStringLiteral("failure")).isObject()) {
        QJsonObject failure = summary.value(QStringLiteral("failure")).toObject();
        failure.remove(QStringLiteral("file"));
        failure.remove(QStringLiteral("windows_exception"));
        summary.insert(QStringLiteral("failure"), failure);
    }
    return summary;
}

QString entriesOf(const QJsonObject& summary) {
    const QJsonValue entries = summary.value(QStringLiteral("entries"));
    if (entries.isNull()) return {};
    const QJsonObject found = entries.toObject();
    QStringList words{found.value(QStringLiteral("convention")).toString()};
    for (const char* entry : {"CharAlocc", "LetData", "GetData", "Free"})
        words.append(found.value(QLatin1StringView(entry)).toString());
    return words.join(u' ');
}

// A kind whose runner is a 32-bit program, itself or as wine's 32-bit loader.
bool thirtyTwoBit(const QString& folder) {
    return folder == u"linux-i386" || folder == u"windows-i686";
}

// Whether this kernel runs 32-bit programs, found once by starting one: our i386 runner where it
// was built, else wine's 32-bit loader. Where it does not, every row of a 32-bit kind expects
// harnox-check to say so, with status 2, rather than what the library would have done.
bool thirtyTwoBitProgramsRun() {
    static const bool run = [] {
        const QString runner =
            QStringLiteral(HARNOX_OTHER_KINDS_DIR "/linux-i386/harnox-test-runner");
        const QString program =
            built(QStringLiteral("linux-i386")) ? runner : QStringLiteral("/usr/lib/wine/wine");
        const int error = check::startError(program.toStdString());
        qInfo("32-bit programs %s here (%s: %s)", error == 0 ? "run" : "do not run",
              qPrintable(program), error == 0 ? "started" : std::strerror(error));
        return error == 0;
    }();
    return run;
}

// What harnox-check says of a library of a 32-bit kind where no 32-bit program runs: that this
// system cannot run the kind, with exec's reason, as the failure of its own kind; status 2.
void expectKindNotRunnableHere(const QString& folder, const QString& library,
                               const QStringList& options) {
    const QString reason =
        qtexts::kCannotRunKind.arg(folder == u"linux-i386" ? u"ELF 32-bit i386" : u"PE32 i386",
                                   QString::fromLocal8Bit(std::strerror(ENOEXEC)));
    const Finished json = runCheck(options + QStringList{"--json", "--library", library});
    QCOMPARE(json.exitStatus, 2);
    const QJsonObject summary = QJsonDocument::fromJson(json.out).object();
    QCOMPARE(summary.value("exit_status").toInt(), 2);
    const QJsonObject failure = summary.value("failure").toObject();
    QCOMPARE(failure.value("kind").toString(), QStringLiteral("system_cannot_run_kind"));
    QCOMPARE(failure.value("reason").toString(), reason);
    const QString headline = options.contains(u"--edges") ? qtexts::kLibraryNotLoaded.arg(library)
                                                          : qtexts::kLibraryCannotLoad.arg(library);
    if (options.contains(u"--edges")) {
        QVERIFY(summary.value("cases").toArray().isEmpty());
        const Finished text = runCheck(options + QStringList{"--library", library});
        QCOMPARE(text.exitStatus, 2);
        QCOMPARE(text.out, headline + u'\n' + qtexts::kReason.toString() + reason + u'\n');
        return;
    }
    QVERIFY2(json.err.contains(headline + u'\n' + qtexts::kReason.toString() + reason + u'\n'),
             qPrintable(json.err));
}

// Crafted headers, as the bytes of a library file.
QByteArray elfFile(uint8_t elfClass, uint16_t machine) {
    return QByteArray::fromStdString(harnox::testing::elfHeader(elfClass, 1, machine));
}
QByteArray peFile(uint16_t magic, uint16_t machine) {
    return QByteArray::fromStdString(harnox::testing::peHeader(magic, machine));
}

constexpr char kOurEntries[] = "CharAlocc LetData GetData Free";
constexpr char kDecorated[] = "CharAlocc@4 LetData@8 GetData@4 Free@0";
const QStringList kEveryTest{"--tests", "all", "--seed", "1"};

class KindsCheckTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void endsAsTheNativeBuildDoes_data();
    void endsAsTheNativeBuildDoes();
    void whatNoRunnerHereLoadsIsNamed_data();
    void whatNoRunnerHereLoadsIsNamed();
    void edgesEndAsTheNativeBuildsDo_data();
    void edgesEndAsTheNativeBuildsDo();
    void usersWineSettingsLeaveTheCheckAlone_data();
    void usersWineSettingsLeaveTheCheckAlone();
};

// wine's prefix, made here rather than in the first row; the environment puts it in the build
// folder. A server that another test left in it ends first: one that ended in the middle of a
// check would be started again by a runner, below harnox-check, and taken for the library's.
void KindsCheckTest::initTestCase() {
    if (!built(QStringLiteral("windows-x86_64"))) return;
    const QString server = QStandardPaths::findExecutable(QStringLiteral("wineserver"),
                                                          {QStringLiteral("/usr/lib/wine")});
    if (!server.isEmpty()) {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("WINEPREFIX"),
                           QStringLiteral(HARNOX_TEST_WINE_HOME "/.cache/harnox/wine64"));
        runProgram(server, {QStringLiteral("-w")}, environment);
    }
    const auto made = runCheck({"--tests", "run", "--size", "500", "--quiet", "--library",
                                libraryOf(QStringLiteral("windows-x86_64"), {})});
    QVERIFY2(made.exitStatus == 0, qPrintable(made.err));
}

void KindsCheckTest::endsAsTheNativeBuildDoes_data() {
    QTest::addColumn<QString>("folder");   // the kind's, under the other kinds; "" native
    QTest::addColumn<QString>("variant");  // our library, or faults/NAME
    QTest::addColumn<QString>("native");   // the native library that must end alike; "-" none
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<QString>("failing");  // the tests that must not pass
    QTest::addColumn<QString>("entries");  // CONVENTION NAMES..., or "" for none reported
    QTest::addColumn<QString>("failure");  // the run's failure: KIND ENTRY INDEX, or ""

    const QStringList forgets{"--tests", "run,retention,address", "--seed",
                              "1",       "--max-reports",         "3"};
    const QStringList crashes{"--tests", "run,address", "--seed", "1"};
    const QStringList refuses{"--tests", "run,retention", "--seed", "1"};
    const QStringList runOnly{"--tests", "run"};
    // Long enough for wine to start the runner, which makes no call meanwhile.
    const QStringList hangs{"--tests", "run", "--timeout", "5"};
    QTest::newRow("native, ours") << ""
                                  << ""
                                  << "" << kEveryTest << 0 << ""
                                  << ""
                                  << "";
    struct Kind {
        const char* folder;
        const char* name;
        QString entries;
    };
    for (const Kind& kind :
         {Kind{"linux-i386", "i386", ""},
          Kind{"windows-x86_64", "x86-64 DLL", QStringLiteral("platform ") + kOurEntries},
          Kind{"windows-i686", "i686 DLL", QStringLiteral("cdecl ") + kOurEntries}}) {
        if (!built(QLatin1StringView(kind.folder))) continue;
        const auto row = [&](const char* behaviour) {
            return &QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(
                QLatin1StringView(kind.name), QLatin1StringView(behaviour))));
        };
        *row("ours") << kind.folder << ""
                     << "" << kEveryTest << 0 << "" << kind.entries << "";
        *row("forgets") << kind.folder << "faults/keeps_recent"
                        << "faults/keeps_recent" << forgets << 1 << "retention,address"
                        << kind.entries << "";
        *row("crashes in LetData") << kind.folder << "faults/crashes_in_letdata"
                                   << "faults/crashes_in_letdata" << crashes << 3 << "run,address"
                                   << kind.entries << "signal LetData 123456";
        *row("refuses one store") << kind.folder << "faults/refuse_one"
                                  << "faults/refuse_one" << refuses << 1 << "run" << kind.entries
                                  << "";
        *row("exits in LetData") << kind.folder << "faults/exits_in_letdata"
                                 << "faults/exits_in_letdata" << runOnly << 3 << "run"
                                 << kind.entries << "exited LetData 5000";
        *row("hangs in GetData") << kind.folder << "faults/hangs_in_getdata"
                                 << "faults/hangs_in_getdata" << hangs << 3 << "run" << kind.entries
                                 << "timeout GetData 4242";
        // More failures than the reports name one by one: the counts come whole all the same.
        *row("refuses every store, then crashes")
            << kind.folder << "faults/refuses_all_then_crashes"
            << "faults/refuses_all_then_crashes" << runOnly << 3 << "run" << kind.entries
            << "signal LetData 2000";
        *row("prints") << kind.folder << "faults/prints"
                       << "faults/prints" << runOnly << 0 << "" << kind.entries << "";
        *row("prints, also while loading")
            << kind.folder << "faults/prints_also_while_loading"
            << "faults/prints_also_while_loading" << runOnly << 0 << "" << kind.entries << "";
    }
    // electric-fence's guard, where it can be kept over a library of another kind.
    if (guarded(QStringLiteral("linux-i386")) && built(QStringLiteral("linux-i386"))) {
        QTest::newRow("i386, writes past its block")
            << "linux-i386"
            << "faults/one_byte_overflow"
            << "faults/one_byte_overflow" << QStringList{"--tests", "run,guard"} << 1 << "guard"
            << ""
            << "";
    }
    if (!built(QStringLiteral("windows-i686"))) return;
    const QString stdcall = QStringLiteral("stdcall ") + kDecorated;
    QTest::newRow("i686 DLL, __stdcall under decorated names")
        << "windows-i686"
        << "stdcall-decorated"
        << "" << kEveryTest << 0 << "" << stdcall << "";
    QTest::newRow("i686 DLL, __stdcall, crashes in LetData")
        << "windows-i686"
        << "faults/crashes_in_letdata_stdcall"
        << "faults/crashes_in_letdata" << crashes << 3 << "run,address" << stdcall
        << "signal LetData 123456";
    // What the library writes to standard error reaches it from the twin too.
    QTest::newRow("i686 DLL, __stdcall, prints")
        << "windows-i686"
        << "faults/prints_stdcall"
        << "faults/prints" << runOnly << 0 << "" << stdcall << "";
    QTest::newRow("i686 DLL, __stdcall, hangs in GetData")
        << "windows-i686"
        << "faults/hangs_in_getdata_stdcall"
        << "faults/hangs_in_getdata" << hangs << 3 << "run" << stdcall << "timeout GetData 4242";
    QTest::newRow("i686 DLL, in neither convention") << "windows-i686"
                                                     << "faults/no_convention"
                                                     << "-" << crashes << 2 << "run,address"
                                                     << ""
                                                     << "unknown_convention GetData -";
}

void KindsCheckTest::endsAsTheNativeBuildDoes() {
    QFETCH(QString, folder);
    QFETCH(QString, variant);
    QFETCH(QString, native);
    QFETCH(QStringList, options);
    QFETCH(int, exitStatus);
    QFETCH(QString, failing);
    QFETCH(QString, entries);
    QFETCH(QString, failure);
    const QString library = libraryOf(folder, variant);
    if (thirtyTwoBit(folder) && !thirtyTwoBitProgramsRun())
        return expectKindNotRunnableHere(folder, library, options);
    const bool dll = folder.startsWith(u"windows");
    const bool withGuard = guarded(folder);

    const Finished json = runCheck(options + QStringList{"--json", "--library", library});
    QVERIFY2(json.exitStatus == exitStatus, qPrintable(json.err));
    const QJsonObject summary = QJsonDocument::fromJson(json.out).object();
    QCOMPARE(summary.value("exit_status").toInt(), exitStatus);
    QCOMPARE(entriesOf(summary), entries);
    // No process of wine's own is taken for one the library left.
    QCOMPARE(summary.value("processes_ended").toInt(), 0);
    for (const auto& value : summary.value("tests").toArray()) {
        const QJsonObject test = value.toObject();
        const QString name = test.value("name").toString();
        const QString verdict = test.value("verdict").toString();
        if (name == u"guard" && !withGuard) {
            // A DLL's heap is Windows's, which electric-fence cannot guard; a 32-bit library's
            // cannot be guarded without electric-fence for i386: neither passed nor failed.
            QCOMPARE(verdict, QStringLiteral("not_checked"));
            QCOMPARE(
                test.value("not_checked_because").toString(),
                dll ? QStringLiteral("windows_heap") : QStringLiteral("without_electric_fence"));
            continue;
        }
        QVERIFY2((verdict != u"passed") == failing.split(u',').contains(name),
                 qPrintable(name + u' ' + verdict + u'\n' + json.err));
    }
    if (!failure.isEmpty()) {
        const QStringList expected = failure.split(u' ');
        const QJsonObject found = summary.value("failure").toObject();
        QCOMPARE(found.value("kind").toString(), expected[0]);
        QCOMPARE(found.value("entry").toString(), expected[1]);
        if (expected[2] != u"-") QCOMPARE(found.value("index").toInt(), expected[2].toInt());
        if (expected[0] == u"signal") QCOMPARE(found.value("signal").toString(), "SIGSEGV");
    } else {
        QVERIFY2(summary.value("failure").isNull(), json.out.constData());
    }
    if (native == u"-") return;

    // As the native build, to the character: the outcome, the log, the reports.
    const QJsonObject nativeSummary =
        QJsonDocument::fromJson(nativeRun(native, options + QStringList{"--json"}).out).object();
    QCOMPARE(comparable(summary, withGuard), comparable(nativeSummary, withGuard));
    // The log and the reports, the tests that electric-fence guards aside where it cannot.
    QStringList shown = options;
    if (const auto at = shown.indexOf(QStringLiteral("all")); at >= 0 && !withGuard)
        shown[at] = QStringLiteral("run,retention,address,shuffled");
    const Finished text = runCheck(shown + QStringList{"--library", library});
    const Finished& nativeText = nativeRun(native, shown);
    QCOMPARE(text.exitStatus, nativeText.exitStatus);
    QCOMPARE(text.out, nativeText.out);
    QCOMPARE(comparableErrors(text.err), comparableErrors(nativeText.err));
    if (!entries.isEmpty()) {
        const QString convention = entries.section(u' ', 0, 0);
        const QString conventionSaid = convention == u"platform"
                                           ? qtexts::kPlatformConvention.toString()
                                       : convention == u"stdcall" ? QStringLiteral("__stdcall")
                                                                  : convention;
        const QString names =
            entries.section(u' ', 1).replace(u' ', qtexts::kListSeparator.toString());
        QVERIFY2(text.err.split(u'\n').contains(qtexts::kEntriesFound.arg(names, conventionSaid)),
                 qPrintable(text.err));
    }
}

void KindsCheckTest::whatNoRunnerHereLoadsIsNamed_data() {
    QTest::addColumn<QByteArray>("header");  // a file of this start, or our x86-64 DLL if empty
    QTest::addColumn<QString>("setting");    // what is missing, if anything
    QTest::addColumn<QString>("said");       // a pattern of the whole reason

    // Named as what it is, beside the kinds that can be run.
    const auto unrunnable = [](QStringView kind) {
        return escaped(qtexts::kUnrunnableKind.arg(
            kind,
            QStringList{"ELF 64-bit x86-64", "ELF 32-bit i386", "PE32+ x86-64", "PE32 i386"}.join(
                qtexts::kListSeparator.toString())));
    };
    QTest::newRow("ELF 32-bit x86-64 (x32)")
        << elfFile(1, 62) << "" << unrunnable(u"ELF 32-bit x86-64");
    QTest::newRow("PE32+ for i386") << peFile(0x20B, 0x14C) << "" << unrunnable(u"PE32+ i386");
    QTest::newRow("a DLL for ARM64") << peFile(0x20B, 0xAA64) << "" << unrunnable(u"PE32+ ARM64");
    // Installed, with no helpers beside it, as from the package, which carries no i386 program.
    QTest::newRow("an installed harnox-check and a 32-bit Linux library")
        << elfFile(1, 3) << "no runner"
        << escaped(qtexts::kI386RunnerNotPackaged.arg(u"ELF 32-bit i386"));
    if (!built(QStringLiteral("windows-x86_64"))) return;
    QTest::newRow("a harnox-check without the other kinds' runners")
        << QByteArray() << "no runner"
        << escaped(qtexts::kRunnerNotBuilt.arg(u"PE32+ x86-64", u"harnox-test-runner.exe"));
    // The prefix is wine's own folder in the cache; the stand-in for wine64 exits with 3.
    QTest::newRow("a wine that cannot make its prefix")
        << QByteArray() << "broken wine"
        << textPattern(qtexts::kWineMissing,
                       {escaped(u"PE32+ x86-64"),
                        textPattern(qtexts::kWinePrefixFailed, {QStringLiteral(".+"), "3"})});
}

void KindsCheckTest::whatNoRunnerHereLoadsIsNamed() {
    QFETCH(QByteArray, header);
    QFETCH(QString, setting);
    QFETCH(QString, said);
    QTemporaryDir folder(QDir::currentPath() + QStringLiteral("/kinds-XXXXXX"));
    QString library = libraryOf(QStringLiteral("windows-x86_64"), {});
    if (!header.isEmpty()) {
        library = folder.filePath(QStringLiteral("KIBRANDO.dll"));
        QFile file(library);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(header), header.size());
    }
    QString program = QStringLiteral(HARNOX_CHECK);
    auto environment = QProcessEnvironment::systemEnvironment();
    if (setting == u"no runner") {
        // The program alone, away from the build's folder of the other kinds.
        program = folder.filePath(QStringLiteral("harnox-check"));
        QVERIFY(QFile::copy(QStringLiteral(HARNOX_CHECK), program));
    } else if (setting == u"broken wine") {
        // A wine64 that fails to make a prefix, in a cache of its own with none made yet.
        const QString wine64 = folder.filePath(QStringLiteral("wine64"));
        QFile script(wine64);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nexit 3\n");
        script.close();
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        environment.insert(QStringLiteral("PATH"),
                           folder.path() + u':' + environment.value(QStringLiteral("PATH")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"),
                           folder.filePath(QStringLiteral("cache")));
    }
    const Finished finished = runProgram(program, {"--json", "--library", library}, environment);
    QCOMPARE(finished.exitStatus, 2);
    const QRegularExpression headlineAndReason(
        u'^' + escaped(qtexts::kLibraryCannotLoad.arg(library)) + u'\n' + escaped(qtexts::kReason) +
            said + u'$',
        QRegularExpression::MultilineOption);
    QVERIFY2(finished.err.contains(headlineAndReason), qPrintable(finished.err));
    const QJsonObject failure =
        QJsonDocument::fromJson(finished.out).object().value("failure").toObject();
    QCOMPARE(failure.value("kind").toString(), QStringLiteral("library_not_loaded"));
    QVERIFY2(
        QRegularExpression(u'^' + said + u'$').match(failure.value("reason").toString()).hasMatch(),
        finished.out.constData());
}

void KindsCheckTest::edgesEndAsTheNativeBuildsDo_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("variant");  // our library, or faults/NAME
    QTest::addColumn<QString>("fence");    // HARNOX_ELECTRIC_FENCE; null: not set
    QTest::addColumn<bool>("guarded");
    QTest::addColumn<int>("exitStatus");
    const QString unset;
    if (built(QStringLiteral("linux-i386"))) {
        const bool i386Guarded = HARNOX_I386_GUARDED;
        QTest::newRow("i386, ours") << "linux-i386"
                                    << "" << unset << i386Guarded << 0;
        // Reading a byte past the block passes unguarded, and is caught under the guard.
        QTest::newRow("i386, writes past its block")
            << "linux-i386"
            << "faults/one_byte_overflow" << unset << i386Guarded << (i386Guarded ? 1 : 0);
        QTest::newRow("i386, writes past its block, electric-fence left out")
            << "linux-i386"
            << "faults/one_byte_overflow" << QString("") << false << 0;
        // The build machine's electric-fence, named, is for its own kind: an i386 library is
        // guarded all the same.
        QTest::newRow("i386, writes past its block, the native electric-fence named")
            << "linux-i386"
            << "faults/one_byte_overflow" << QString("/usr/lib/libefence.so.0") << i386Guarded
            << (i386Guarded ? 1 : 0);
    }
    // No edge-case program loads a DLL: said, with status 2.
    if (built(QStringLiteral("windows-x86_64")))
        QTest::newRow("x86-64 DLL") << "windows-x86_64"
                                    << "" << unset << false << 2;
}

// harnox-edge-case built for 32-bit Linux makes each case, plainly and, with electric-fence for
// i386, under the guard: each case ends with the native build's verdict, guarded or not alike.
void KindsCheckTest::edgesEndAsTheNativeBuildsDo() {
    QFETCH(QString, folder);
    QFETCH(QString, variant);
    QFETCH(QString, fence);
    QFETCH(bool, guarded);
    QFETCH(int, exitStatus);
    const auto verdicts = [](const Finished& edges) {
        const QJsonObject probe = QJsonDocument::fromJson(edges.out).object();
        QStringList found{probe.value("memory_checked").toBool() ? "guarded" : "unguarded"};
        for (const auto& value : probe.value("cases").toArray()) {
            const QJsonObject edgeCase = value.toObject();
            found.append(edgeCase.value("case").toString() + u' ' +
                         edgeCase.value("verdict").toString());
        }
        return found;
    };
    const QStringList edgesOptions{"--edges", "--json"};
    if (thirtyTwoBit(folder) && !thirtyTwoBitProgramsRun()) {
        return expectKindNotRunnableHere(folder, libraryOf(folder, variant),
                                         QStringList{"--edges"});
    }
    const Finished edges =
        runCheck(edgesOptions + QStringList{"--library", libraryOf(folder, variant)}, fence);
    QVERIFY2(edges.exitStatus == exitStatus, qPrintable(edges.out + edges.err));
    const QStringList found = verdicts(edges);
    QCOMPARE(found.first(), guarded ? "guarded" : "unguarded");
    if (folder.startsWith(u"windows")) {
        const QString linuxKinds = QStringList{"ELF 64-bit x86-64", "ELF 32-bit i386"}.join(
            qtexts::kListSeparator.toString());
        QCOMPARE(QJsonDocument::fromJson(edges.out).object().value("not_checked_because"),
                 qtexts::kEdgesNotForKind.arg(u"PE32+ x86-64", linuxKinds));
        QCOMPARE(found.size(), 1);
        return;
    }
    QVERIFY2(found.size() > 1, edges.out.constData());
    // The native build, unguarded where this run was.
    const QString nativeFence = guarded ? fence : QString("");
    QCOMPARE(found, verdicts(nativeRun(variant, edgesOptions, nativeFence)));
}

// What is in the folder and below it: each file with its size and last change, each folder by
// its name; nothing under the folders left out.
QStringList listing(const QString& folder, const QStringList& leftOut = {}) {
    QStringList entries;
    QDirIterator found(folder,
                       QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
    while (found.hasNext()) {
        const QFileInfo entry(found.next());
        const QString path = QDir(folder).relativeFilePath(entry.filePath());
        if (std::any_of(leftOut.begin(), leftOut.end(),
                        [&](const QString& under) { return path.startsWith(under); }))
            continue;
        entries.append(entry.isDir() && !entry.isSymLink()
                           ? path + u'/'
                           : QStringLiteral("%1 %2 %3")
                                 .arg(path)
                                 .arg(entry.size())
                                 .arg(entry.lastModified().toMSecsSinceEpoch()));
    }
    entries.sort();
    return entries;
}

// A program of the user's that, if anything ran it, would leave a file to say so.
void writeTellingScript(const QString& path, const QString& mark) {
    QFile script(path);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\ntouch '%1'\nexit 1\n").arg(mark).toUtf8());
    script.close();
    QVERIFY(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));
}

constexpr uint kNobody = 65534;

void KindsCheckTest::usersWineSettingsLeaveTheCheckAlone_data() {
    // Each NAME=VALUE is set and each -NAME unset; @ stands for a folder of the row's own,
    // @wine-home for the folder whose .cache holds the tests' prefix.
    QTest::addColumn<QStringList>("variables");
    QTest::addColumn<QString>("arrange");  // what the row's folder holds first
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<QString>("said");  // a pattern of the reason, for status 2
    if (!built(QStringLiteral("windows-x86_64"))) QSKIP("no x86-64 DLLs were built");
    QTest::newRow("WINEPREFIX, a folder not made yet")
        << QStringList{"WINEPREFIX=@/users-prefix"} << "" << 0 << "";
    QTest::newRow("WINEPREFIX, a folder of the user's")
        << QStringList{"WINEPREFIX=@/users-prefix"} << "users-prefix" << 0 << "";
    QTest::newRow("WINEARCH=win32") << QStringList{"WINEARCH=win32"} << "" << 0 << "";
    QTest::newRow("WINESERVER, a program of the user's")
        << QStringList{"WINESERVER=@/wineserver"} << "wineserver" << 0 << "";
    QTest::newRow("WINELOADER, a program of the user's")
        << QStringList{"WINELOADER=@/wine"} << "wine" << 0 << "";
    QTest::newRow("WINEDLLOVERRIDES, every DLL disabled")
        << QStringList{"WINEDLLOVERRIDES=*=d"} << "" << 0 << "";
    QTest::newRow("WINEDLLPATH") << QStringList{"WINEDLLPATH=@"} << "" << 0 << "";
    QTest::newRow("WINEDEBUG, every channel")
        << QStringList{"WINEDEBUG=+loaddll,+process"} << "" << 0 << "";
    QTest::newRow("all of them at once")
        << QStringList{"WINEPREFIX=@/users-prefix", "WINEARCH=win32",
                       "WINESERVER=@/wineserver",   "WINELOADER=@/wine",
                       "WINEDLLOVERRIDES=*=d",      "WINEDEBUG=+all"}
        << "wineserver,wine" << 0 << "";
    // The XDG rules ignore a relative cache folder: $HOME/.cache it is.
    QTest::newRow("XDG_CACHE_HOME relative")
        << QStringList{"XDG_CACHE_HOME=relative/dir", "HOME=@wine-home"} << "" << 0 << "";
    const auto escaped = [](QStringView text) {
        return QRegularExpression::escape(text.toString());
    };
    QTest::newRow("HOME and XDG_CACHE_HOME unset")
        << QStringList{"-HOME", "-XDG_CACHE_HOME"} << "" << 2 << escaped(qtexts::kNoCacheFolder);
    QTest::newRow("a read-only cache")
        << QStringList{"XDG_CACHE_HOME=@/read-only"} << "read-only" << 2
        << textPattern(qtexts::kCannotMake, {".+/read-only/harnox", ".+"});
    QTest::newRow("a cache that others can write")
        << QStringList{"XDG_CACHE_HOME=@/open"} << "open" << 2
        << textPattern(qtexts::kFolderWritableByOthers, {".+/open"});
    QTest::newRow("a prefix of someone else's")
        << QStringList{"XDG_CACHE_HOME=@/cache"} << "someone else's prefix" << 2
        << textPattern(qtexts::kFolderNotYours, {".+/cache/harnox/wine64", "nobody"});
}

// A correct DLL passes whatever wine settings of the user's are in the environment, and nothing
// outside harnox's own prefix changes: neither the folders those settings name, nor the home
// folder (no ~/.wine), nor the working folder; no program the user named runs, no process of
// wine's is taken for the library's, and no wine message comes. Where there is no private place
// for the prefix, the check refuses with status 2 and says why, before anything is made.
void KindsCheckTest::usersWineSettingsLeaveTheCheckAlone() {
    QFETCH(QStringList, variables);
    QFETCH(QString, arrange);
    QFETCH(int, exitStatus);
    QFETCH(QString, said);
    const bool root = geteuid() == 0;
    if (arrange == u"someone else's prefix" && !root)
        QSKIP("only root can give a folder to someone else");
    QTemporaryDir scratch(QDir::currentPath() + QStringLiteral("/wine-settings-XXXXXX"));
    QVERIFY(scratch.isValid());
    const QString row = scratch.path();
    QVERIFY(QDir(row).mkdir(QStringLiteral("home")));
    const QString wineHome = QStringLiteral(HARNOX_TEST_WINE_HOME);
    // Where root would write anyway, the check runs as root without the capabilities that pass
    // over a folder's permissions, so the folder is read-only to it as to its owner. Running as
    // someone else instead would need every folder above the build's, and the library, to be
    // theirs to reach, which a checkout under a private home is not; and a read-only mount needs
    // a mount namespace, which a chroot's root cannot be made private in.
    QStringList withoutOverride;
    for (const QString& made : arrange.split(u',', Qt::SkipEmptyParts)) {
        const QString path = row + u'/' + made;
        if (made == u"wineserver" || made == u"wine") {
            writeTellingScript(path, row + u'/' + made + QStringLiteral("-ran"));
        } else if (made == u"read-only") {
            QVERIFY(QDir(row).mkdir(made));
            QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                                    QFileDevice::ReadOther |
                                                    QFileDevice::ExeOther));
            if (root) {
                withoutOverride = {"--bounding-set=-dac_override,-dac_read_search",
                                   "--inh-caps=-dac_override,-dac_read_search", "--"};
            }
        } else if (made == u"open") {
            QVERIFY(QDir(row).mkdir(made));
            QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions(0x7777)));
        } else if (made == u"someone else's prefix") {
            QVERIFY(QDir(row).mkpath(QStringLiteral("cache/harnox/wine64")));
            QVERIFY(chown((row + QStringLiteral("/cache/harnox/wine64")).toLocal8Bit().constData(),
                          kNobody, kNobody) == 0);
        } else {
            QVERIFY(QDir(row).mkdir(made));
        }
    }

    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), wineHome + QStringLiteral("/.cache"));
    environment.insert(QStringLiteral("HOME"), row + QStringLiteral("/home"));
    for (const QString& variable : variables) {
        if (variable.startsWith(u'-')) {
            environment.remove(variable.mid(1));
            continue;
        }
        QString value = variable.section(u'=', 1);
        value.replace(QStringLiteral("@wine-home"), wineHome).replace(u'@', row);
        environment.insert(variable.section(u'=', 0, 0), value);
    }
    // The prefix itself changes as wine works in it: everything else must stay as it was.
    const QStringList leftOut{QStringLiteral(".cache/harnox")};
    const QString working = QDir::currentPath();
    const auto before = std::tuple{listing(row), listing(wineHome, leftOut), listing(working)};
    const QStringList arguments{"--tests",
                                "run",
                                "--size",
                                "100000",
                                "--json",
                                "--library",
                                libraryOf(QStringLiteral("windows-x86_64"), {})};
    const Finished finished =
        withoutOverride.isEmpty()
            ? runProgram(QStringLiteral(HARNOX_CHECK), arguments, environment)
            : runProgram(QStringLiteral("setpriv"),
                         withoutOverride + QStringList{QStringLiteral(HARNOX_CHECK)} + arguments,
                         environment);
    QVERIFY2(finished.exitStatus == exitStatus, qPrintable(finished.err));
    const QJsonObject summary = QJsonDocument::fromJson(finished.out).object();
    QCOMPARE(summary.value("exit_status").toInt(), exitStatus);
    if (exitStatus == 0) {
        QCOMPARE(summary.value("processes_ended").toInt(), 0);
        QVERIFY2(!finished.err.contains(qtexts::kWineOutputHeading), qPrintable(finished.err));
    } else {
        const QString reason = summary.value("failure").toObject().value("reason").toString();
        QVERIFY2(
            QRegularExpression(
                u'^' + textPattern(qtexts::kWineMissing, {QStringLiteral("PE32\\+ x86-64"), said}) +
                u'$')
                .match(reason)
                .hasMatch(),
            qPrintable(reason));
    }
    const auto after = std::tuple{listing(row), listing(wineHome, leftOut), listing(working)};
    QCOMPARE(std::get<0>(after), std::get<0>(before));
    QCOMPARE(std::get<1>(after), std::get<1>(before));
    QCOMPARE(std::get<2>(after), std::get<2>(before));
}

}  // namespace

QTEST_GUILESS_MAIN(KindsCheckTest)
#include "kindscheck_test.moc"
