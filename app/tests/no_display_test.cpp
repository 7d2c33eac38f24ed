// SPDX-License-Identifier: MIT
// The real program, started where it has no screen to show on.
#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>

class NoDisplayTest : public QObject {
    Q_OBJECT

private slots:
    void saysSoInJapaneseAndEndsWithStatusOne_data();
    void saysSoInJapaneseAndEndsWithStatusOne();
};

void NoDisplayTest::saysSoInJapaneseAndEndsWithStatusOne_data() {
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("platform");
    QTest::newRow("no display at all") << QString() << QString();
    // No server answers there: the test makes sure of it below.
    QTest::newRow("a display nobody serves") << QStringLiteral(":3917") << QString();
    QTest::newRow("X11 asked for with no display") << QString() << QStringLiteral("xcb");
}

void NoDisplayTest::saysSoInJapaneseAndEndsWithStatusOne() {
    QFETCH(QString, display);
    QFETCH(QString, platform);
    QVERIFY(!QFile::exists(QStringLiteral("/tmp/.X11-unix/X3917")));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LANG", "LC_ALL"})
        environment.remove(QString::fromLatin1(name));
    if (!display.isEmpty()) environment.insert(QStringLiteral("DISPLAY"), display);
    if (!platform.isEmpty()) environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);

    QProcess harnox;
    harnox.setProcessEnvironment(environment);
    harnox.start(QStringLiteral(HARNOX_PROGRAM), {});
    QVERIFY(harnox.waitForFinished(30000));
    QCOMPARE(harnox.exitStatus(), QProcess::NormalExit);
    QCOMPARE(harnox.exitCode(), 1);
    QCOMPARE(QString::fromUtf8(harnox.readAllStandardError()),
             QStringLiteral("harnox: 画面に接続できませんでした。harnox はグラフィカルな表示環境"
                            "（X11 または Wayland）の中で起動してください。\n"));
    QVERIFY(harnox.readAllStandardOutput().isEmpty());
}

QTEST_GUILESS_MAIN(NoDisplayTest)
#include "no_display_test.moc"
