// SPDX-License-Identifier: MIT
// The real program, started where it has no screen to show on: it says so in Japanese, then
// gives Qt's own reason.
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

#include "texts/qtexts.h"

// Runs the built program HARNOX_PROGRAM as a child process, once for each data row, in an
// environment that offers it no usable display, and checks what it prints to standard error and
// how it exits.
class NoDisplayTest : public QObject {
    Q_OBJECT

private slots:
    void saysSoInJapaneseAndEndsWithStatusOne_data();
    void saysSoInJapaneseAndEndsWithStatusOne();
};

// Each row holds DISPLAY, QT_QPA_PLATFORM and WAYLAND_DISPLAY values, where an empty string leaves
// that variable unset, and a fragment that Qt's reason text must contain.
void NoDisplayTest::saysSoInJapaneseAndEndsWithStatusOne_data() {
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("wayland");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no display at all")
        << QString() << QString() << QString() << QStringLiteral("could not connect to display");
    // No server answers there: the test makes sure of it below.
    QTest::newRow("a display nobody serves")
        << QStringLiteral(":3917") << QString() << QString()
        << QStringLiteral("could not connect to display :3917");
    QTest::newRow("X11 asked for with no display")
        << QString() << QStringLiteral("xcb") << QString()
        << QStringLiteral("the Qt platform plugin \"xcb\"");
    // The socket name is looked up inside the fresh runtime directory made for each run, so no
    // compositor can answer, and DISPLAY stays unset.
    QTest::newRow("a Wayland session with no compositor and no XWayland")
        << QString() << QString() << QStringLiteral("harnox-no-compositor")
        << QStringLiteral("the Qt platform plugin \"wayland\"");
    // As on Wayland without qt6-wayland: Qt names the plugin it could not find.
    QTest::newRow("a platform plugin that is not installed")
        << QString() << QStringLiteral("wayland-not-installed") << QString()
        << QStringLiteral("Could not find the Qt platform plugin \"wayland-not-installed\"");
}

void NoDisplayTest::saysSoInJapaneseAndEndsWithStatusOne() {
    QFETCH(QString, display);
    QFETCH(QString, platform);
    QFETCH(QString, wayland);
    QFETCH(QString, reason);
    // The X server socket for display :3917 must not exist, or the second row would reach a real
    // server.
    QVERIFY(!QFile::exists(QStringLiteral("/tmp/.X11-unix/X3917")));
    // A new empty directory stands in as XDG_RUNTIME_DIR for each run, so no Wayland socket from
    // the caller's session can be found.
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    QVERIFY(!QFile::exists(runtime.filePath(QStringLiteral("harnox-no-compositor"))));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The caller's display, platform, session type and locale variables are removed, so only the
    // row decides them and the Japanese line cannot depend on the caller's locale.
    for (const char* name :
         {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LANG", "LC_ALL", "XDG_SESSION_TYPE"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    if (!display.isEmpty()) environment.insert(QStringLiteral("DISPLAY"), display);
    if (!platform.isEmpty()) environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    if (!wayland.isEmpty()) {
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), wayland);
        environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    }

    QProcess harnox;
    harnox.setProcessEnvironment(environment);
    harnox.start(QStringLiteral(HARNOX_PROGRAM), {});
    // A run that does not end within 30 seconds fails the row.
    QVERIFY(harnox.waitForFinished(30000));
    // A crash would give CrashExit, so this separates a crash from a deliberate exit with status
    // 1.
    QCOMPARE(harnox.exitStatus(), QProcess::NormalExit);
    QCOMPARE(harnox.exitCode(), 1);
    const QStringList lines = QString::fromUtf8(harnox.readAllStandardError()).split(u'\n');
    const QString ours = QStringLiteral("harnox: ").append(qtexts::kNoDisplay);
    // The program's message must appear as one whole line, exactly as written.
    const qsizetype at = lines.indexOf(ours);
    QVERIFY2(at >= 0, qPrintable(lines.join(u'\n')));
    // The line right after it must begin with the reason prefix. On failure, the whole of standard
    // error is shown.
    QVERIFY2(at + 1 < lines.size() && lines[at + 1].startsWith(qtexts::kReason),
             qPrintable(lines.join(u'\n')));
    // Qt's reason runs from there to the end.
    const QString given = lines.mid(at + 1).join(u'\n');
    QVERIFY2(given.contains(reason), qPrintable(given));
    // Everything goes to standard error, and standard output stays empty.
    QVERIFY(harnox.readAllStandardOutput().isEmpty());
}

// The test process itself needs no display, so it runs with a non-GUI application object.
QTEST_GUILESS_MAIN(NoDisplayTest)
#include "no_display_test.moc"
