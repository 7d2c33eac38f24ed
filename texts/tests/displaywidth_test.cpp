// SPDX-License-Identifier: MIT
// Terminal columns of UTF-8 texts, which the help and the tables line up by.
#include <gtest/gtest.h>

#include <string>

#include "texts/displaywidth.h"

namespace {

struct ColumnsCase {
    const char* name;
    std::string text;
    int columns;
};

class DisplayColumns : public testing::TestWithParam<ColumnsCase> {};

TEST_P(DisplayColumns, CountsWideCharactersAsTwo) {
    EXPECT_EQ(texts::displayColumns(GetParam().text), GetParam().columns);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DisplayColumns,
    testing::Values(ColumnsCase{"Ascii", "--library", 9}, ColumnsCase{"Katakana", "ライブラリ", 10},
                    ColumnsCase{"KanjiAndAscii", "テストByte", 10},
                    ColumnsCase{"FullWidthPunctuation", "（）：、", 8},
                    ColumnsCase{"KanjiBeyondTheBasicPlane", "𠮷野", 4},
                    ColumnsCase{"IdeographicSpaceIsWide", "\u3000", 2},
                    ColumnsCase{"LastWideBeforeHalfFillSpace", "\u303E", 2},
                    // East Asian Width N: one column, although it sits among the CJK symbols.
                    ColumnsCase{"IdeographicHalfFillSpaceIsNarrow", "\u303F", 1},
                    // Unassigned, outside the ranges whose unassigned points are wide.
                    ColumnsCase{"UnassignedBeforeHiraganaIsNarrow", "\u3040", 1},
                    ColumnsCase{"FirstHiraganaIsWide", "\u3041", 2},
                    ColumnsCase{"HangulSyllable", "\uAC00", 2},
                    ColumnsCase{"HalfWidthKatakana", "\uFF71", 1},
                    ColumnsCase{"FullWidthLatin", "\uFF21", 2},
                    ColumnsCase{"Accented", "caf\u00e9", 4},
                    // A byte that is not UTF-8 shows as one U+FFFD, one column.
                    ColumnsCase{"BrokenByte", "caf\xe9", 4}, ColumnsCase{"Empty", "", 0}),
    [](const testing::TestParamInfo<ColumnsCase>& info) { return info.param.name; });

TEST(ShownUtf8, KeepsWellFormedTextAndShowsEachStrayByteAsOneReplacement) {
    EXPECT_EQ(texts::shownUtf8("ライブラリ/libKIBRANDO.so"), "ライブラリ/libKIBRANDO.so");
    EXPECT_EQ(texts::shownUtf8("caf\xe9/x"), "caf\uFFFD/x");
    // A sequence cut short: each of its bytes is one replacement.
    EXPECT_EQ(texts::shownUtf8("a\xe3\x81z"), "a\uFFFD\uFFFDz");
    EXPECT_TRUE(texts::isWellFormedUtf8("𠮷野"));
    EXPECT_FALSE(texts::isWellFormedUtf8("caf\xe9"));
}

}  // namespace
