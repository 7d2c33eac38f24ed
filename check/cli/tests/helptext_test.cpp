// SPDX-License-Identifier: MIT
// harnox-check's help laid out from its texts, wrapped at Japanese phrases, wide characters
// counting two columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "check/cli/helptext.h"
#include "texts/displaywidth.h"

namespace {

using Lines = std::vector<std::string>;

// Close to an option's help, but not one of the program's texts: what is tested is the wrapping.
const std::string kInProcess =
    "ライブラリを子プロセスに分けず、このプロセスの中で呼ぶ（gdbやvalgrindでライブラリを調べるた"
    "め）。ライブラリが落ちるとこのプロセスも落ちる。";
const std::string kLibrary =
    "The library file, loaded as given; a bare name is a file in the working folder, never a "
    "name on the library search path.";
const std::string kDescription =
    "ブロックライブラリを検証する：メモリを確保し、全ての番地にテストByteを書き込み、すぐに読み"
    "戻して確かめる。";

// The help of a description and two options, one Japanese and one English, each longer than a
// line.
check::HelpContents contents() {
    return {"Usage: harnox-check [options]",
            {kDescription},
            "Options:",
            {{"--in-process", kInProcess}, {"--library <PATH>", kLibrary}}};
}

Lines split(const std::string& text) {
    Lines lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

struct WrapCase {
    const char* name;
    std::string text;
    int columns;
    Lines lines;
};

class BreaksLinesAtPhrases : public testing::TestWithParam<WrapCase> {};

TEST_P(BreaksLinesAtPhrases, AndNeverInsideAWord) {
    EXPECT_EQ(check::wrapAtPhrases(GetParam().text, GetParam().columns), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, BreaksLinesAtPhrases,
    testing::Values(
        WrapCase{"BetweenAParticleAndTheNextWord",
                 "ライブラリを子プロセスに分けず",
                 22,
                 {"ライブラリを", "子プロセスに分けず"}},
        WrapCase{"PunctuationEndsALineNeverStartsOne",
                 "確保し、書き込み、読み戻す。",
                 19,
                 {"確保し、書き込み、", "読み戻す。"}},
        WrapCase{"ALoneHiraganaBetweenKanjiStaysInsideItsWord",
                 "確保し、書き込み",
                 14,
                 {"確保し、", "書き込み"}},
        WrapCase{"AParticleBetweenKanjiEndsAPhrase",
                 "全ての番地に書き込む",
                 14,
                 {"全ての番地に", "書き込む"}},
        WrapCase{"AnOpeningBracketStartsALine",
                 "既定は0（制限なし）。",
                 14,
                 {"既定は0", "（制限なし）。"}},
        WrapCase{"AnEnglishWordInsideJapaneseStaysWhole",
                 "gdbやvalgrindで調べる",
                 16,
                 {"gdbやvalgrindで", "調べる"}},
        WrapCase{"EnglishBreaksAtASpaceWhichGoes",
                 "use --library PATH here",
                 14,
                 {"use --library", "PATH here"}},
        WrapCase{"AWordWiderThanALineIsBrokenWhereItMust", "abcdefghij", 4, {"abcd", "efgh", "ij"}},
        WrapCase{"AWideWordWiderThanALineIsBrokenBetweenCharacters", "𠮷𠮷𠮷", 5, {"𠮷𠮷", "𠮷"}},
        WrapCase{"ATextThatFitsStaysOnOneLine", "既定は20。", 80, {"既定は20。"}}),
    [](const testing::TestParamInfo<WrapCase>& info) { return info.param.name; });

// Each text is wrapped at phrases within 79 columns, the English one at spaces; an option's
// description stands two columns after the longest names, as in Qt's own help.
TEST(LaidOutHelp, LaysOutTheDescriptionsBesideTheNamesWithinTheColumns) {
    const std::string help = check::laidOutHelp(contents(), 80);
    for (const std::string& line : split(help)) EXPECT_LE(texts::displayColumns(line), 79) << line;
    const std::string expected =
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
        "                    path.";
    EXPECT_EQ(help, expected);
}

// Where the names' column would leave a description fewer than 30 columns, each description goes
// under its names; a terminal narrower than 40 columns gets the layout for 40.
TEST(LaidOutHelp, PutsTheDescriptionsUnderTheNamesWhenTheColumnsAreFew) {
    const std::string expected =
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
        "        path.";
    EXPECT_EQ(check::laidOutHelp(contents(), 40), expected);
    EXPECT_EQ(check::laidOutHelp(contents(), 20), expected);
}

struct ColumnsCase {
    const char* name;
    const char* columns;  // nullptr: unset
    int taken;
};

class TakesColumnsFromTheEnvironment : public testing::TestWithParam<ColumnsCase> {};

TEST_P(TakesColumnsFromTheEnvironment, AsTheHelpAlwaysReadThem) {
    if (GetParam().columns == nullptr) {
        unsetenv("COLUMNS");
    } else {
        setenv("COLUMNS", GetParam().columns, 1);
    }
    EXPECT_EQ(check::laidOutHelp(contents()), check::laidOutHelp(contents(), GetParam().taken));
    unsetenv("COLUMNS");
}

INSTANTIATE_TEST_SUITE_P(
    Variable, TakesColumnsFromTheEnvironment,
    testing::Values(ColumnsCase{"Unset", nullptr, 80}, ColumnsCase{"Narrow", "20", 40},
                    ColumnsCase{"Wide", "120", 120}, ColumnsCase{"SpacesAround", " 50 ", 50},
                    ColumnsCase{"Hexadecimal", "0x32", 50}, ColumnsCase{"NotANumber", "wide", 80},
                    ColumnsCase{"NumberThenWord", "50x", 80},
                    ColumnsCase{"BeyondAnInt", "99999999999", 80}),
    [](const testing::TestParamInfo<ColumnsCase>& info) { return info.param.name; });

// help2man reads the help with COLUMNS wide, so that the manual page holds no line break of
// the help's, which groff would show as a stray space in Japanese.
TEST(LaidOutHelp, GivesEachDescriptionOneLineWhenTheColumnsAllowIt) {
    const Lines lines = split(check::laidOutHelp(contents(), 1000));
    const auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has(kDescription));
    EXPECT_TRUE(has("  --in-process      " + kInProcess));
    EXPECT_TRUE(has("  --library <PATH>  " + kLibrary));
}

}  // namespace
