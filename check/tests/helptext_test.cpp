// SPDX-License-Identifier: MIT
// harnox-check's help laid out from its texts, wrapped at Japanese phrases, wide characters
// counting two columns.
#include <QtTest>

#include "helptext.h"

namespace {

// Close to an option's help, but not one of the program's texts: what is tested is the wrapping.
const QString kInProcess = QStringLiteral(
    "ライブラリを子プロセスに分けず、このプロセスの中で呼ぶ（gdbやvalgrindでライブラリを調べるた"
    "め）。ライブラリが落ちるとこのプロセスも落ちる。");
const QString kLibrary = QStringLiteral(
    "The library file, loaded as given; a bare name is a file in the working folder, never a "
    "name on the library search path.");
const QString kDescription = QStringLiteral(
    "ブロックライブラリを検証する：メモリを確保し、全ての番地にテストByteを書き込み、すぐに読み"
    "戻して確かめる。");

// The help of a description and two options, one Japanese and one English, each longer than a
// line.
check::HelpContents contents() {
    return {QStringLiteral("Usage: harnox-check [options]"),
            {kDescription},
            QStringLiteral("Options:"),
            {{QStringLiteral("--in-process"), kInProcess},
             {QStringLiteral("--library <PATH>"), kLibrary}}};
}

}  // namespace

class HelpTextTest : public QObject {
    Q_OBJECT

private slots:
    void countsWideCharactersAsTwoColumns_data();
    void countsWideCharactersAsTwoColumns();
    void breaksLinesAtPhrases_data();
    void breaksLinesAtPhrases();
    void laysOutTheDescriptionsBesideTheNamesWithinTheColumns();
    void putsTheDescriptionsUnderTheNamesWhenTheColumnsAreFew();
    void givesEachDescriptionOneLineWhenTheColumnsAllowIt();
};

void HelpTextTest::countsWideCharactersAsTwoColumns_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("columns");
    QTest::newRow("ASCII") << QStringLiteral("--library") << 9;
    QTest::newRow("katakana") << QStringLiteral("ライブラリ") << 10;
    QTest::newRow("kanji and ASCII") << QStringLiteral("テストByte") << 10;
    QTest::newRow("full-width punctuation") << QStringLiteral("（）：、") << 8;
    QTest::newRow("a kanji beyond the basic plane") << QStringLiteral("𠮷野") << 4;
}

void HelpTextTest::countsWideCharactersAsTwoColumns() {
    QFETCH(QString, text);
    QFETCH(int, columns);
    QCOMPARE(check::displayColumns(text), columns);
}

void HelpTextTest::breaksLinesAtPhrases_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("between a particle and the next word, never inside a word")
        << QStringLiteral("ライブラリを子プロセスに分けず") << 22
        << QStringList{QStringLiteral("ライブラリを"), QStringLiteral("子プロセスに分けず")};
    QTest::newRow("punctuation ends a line, never starts one")
        << QStringLiteral("確保し、書き込み、読み戻す。") << 19
        << QStringList{QStringLiteral("確保し、書き込み、"), QStringLiteral("読み戻す。")};
    QTest::newRow("a lone hiragana between kanji stays inside its word")
        << QStringLiteral("確保し、書き込み") << 14
        << QStringList{QStringLiteral("確保し、"), QStringLiteral("書き込み")};
    QTest::newRow("a particle between kanji ends a phrase")
        << QStringLiteral("全ての番地に書き込む") << 14
        << QStringList{QStringLiteral("全ての番地に"), QStringLiteral("書き込む")};
    QTest::newRow("an opening bracket starts a line")
        << QStringLiteral("既定は0（制限なし）。") << 14
        << QStringList{QStringLiteral("既定は0"), QStringLiteral("（制限なし）。")};
    QTest::newRow("an English word inside Japanese stays whole")
        << QStringLiteral("gdbやvalgrindで調べる") << 16
        << QStringList{QStringLiteral("gdbやvalgrindで"), QStringLiteral("調べる")};
    QTest::newRow("English breaks at a space, which goes")
        << QStringLiteral("use --library PATH here") << 14
        << QStringList{QStringLiteral("use --library"), QStringLiteral("PATH here")};
    QTest::newRow("a word wider than a line is broken where it must")
        << QStringLiteral("abcdefghij") << 4
        << QStringList{QStringLiteral("abcd"), QStringLiteral("efgh"), QStringLiteral("ij")};
    QTest::newRow("a text that fits stays on one line")
        << QStringLiteral("既定は20。") << 80 << QStringList{QStringLiteral("既定は20。")};
}

void HelpTextTest::breaksLinesAtPhrases() {
    QFETCH(QString, text);
    QFETCH(int, columns);
    QFETCH(QStringList, lines);
    QCOMPARE(check::wrapAtPhrases(text, columns), lines);
}

// Each text is wrapped at phrases within 79 columns, the English one at spaces; an option's
// description stands two columns after the longest names, as in Qt's own help.
void HelpTextTest::laysOutTheDescriptionsBesideTheNamesWithinTheColumns() {
    const QString help = check::laidOutHelp(contents(), 80);
    for (const QString& line : help.split(u'\n')) {
        QVERIFY2(check::displayColumns(line) <= 79,
                 qPrintable(
                     QStringLiteral("%1 columns: %2").arg(check::displayColumns(line)).arg(line)));
    }
    const QString expected = QStringLiteral(
        "Usage: harnox-check [options]\n"
        "ブロックライブラリを検証する：メモリを確保し、全ての番地にテストByteを\n"
        "書き込み、すぐに読み戻して確かめる。\n"
        "\n"
        "Options:\n"
        "  --in-process      ライブラリを子プロセスに分けず、このプロセスの中で呼ぶ\n"
        "                    （gdbやvalgrindでライブラリを調べるため）。ライブラリが\n"
        "                    落ちるとこのプロセスも落ちる。\n"
        "  --library <PATH>  The library file, loaded as given; a bare name is a file in\n"
        "                    the working folder, never a name on the library search\n"
        "                    path.");
    QCOMPARE(help, expected);
}

// Where the names' column would leave a description fewer than 30 columns, each description goes
// under its names; a terminal narrower than 40 columns gets the layout for 40.
void HelpTextTest::putsTheDescriptionsUnderTheNamesWhenTheColumnsAreFew() {
    const QString expected = QStringLiteral(
        "Usage: harnox-check [options]\n"
        "ブロックライブラリを検証する：メモリを\n"
        "確保し、全ての番地にテストByteを\n"
        "書き込み、すぐに読み戻して確かめる。\n"
        "\n"
        "Options:\n"
        "  --in-process\n"
        "        ライブラリを子プロセスに\n"
        "        分けず、このプロセスの中で呼ぶ\n"
        "        （gdbやvalgrindでライブラリを\n"
        "        調べるため）。ライブラリが\n"
        "        落ちるとこのプロセスも落ちる。\n"
        "  --library <PATH>\n"
        "        The library file, loaded as\n"
        "        given; a bare name is a file in\n"
        "        the working folder, never a\n"
        "        name on the library search\n"
        "        path.");
    QCOMPARE(check::laidOutHelp(contents(), 40), expected);
    QCOMPARE(check::laidOutHelp(contents(), 20), expected);
    qputenv("COLUMNS", "20");
    QCOMPARE(check::laidOutHelp(contents()), expected);
    qputenv("COLUMNS", "80");
    QCOMPARE(check::laidOutHelp(contents()), check::laidOutHelp(contents(), 80));
    qunsetenv("COLUMNS");
    QCOMPARE(check::laidOutHelp(contents()), check::laidOutHelp(contents(), 80));
}

// help2man reads the help with COLUMNS wide, so that the manual page holds no line break of
// the help's, which groff would show as a stray space in Japanese.
void HelpTextTest::givesEachDescriptionOneLineWhenTheColumnsAllowIt() {
    const QStringList lines = check::laidOutHelp(contents(), 1000).split(u'\n');
    QVERIFY(lines.contains(kDescription));
    QVERIFY(lines.contains(QStringLiteral("  --in-process      ") + kInProcess));
    QVERIFY(lines.contains(QStringLiteral("  --library <PATH>  ") + kLibrary));
}

QTEST_GUILESS_MAIN(HelpTextTest)
#include "helptext_test.moc"
