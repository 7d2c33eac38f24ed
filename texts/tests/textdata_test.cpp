// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "texts/fill.h"
#include "texts/textdata.h"
#include "texts/u16texts.h"
#include "texts/utf16.h"

namespace {

// The blank line cuts the heading off from what follows, so only "# says why", which sits directly
// above First, becomes First's comment. The escaped text is resolved once on reading and escaped
// again in each file written from the table.
TEST(TextTable, EscapesAndCommentsReachTheHeadersAndTheScriptsFile) {
    const texts::TextTable table = texts::readTextTable(
        "# heading, not above a text\n\n"
        "# says why\nFirst = 「%1」を\\s読む\\n\\t\"次\"\\\\\nSecond=a = b\n");
    ASSERT_EQ(table.error, "");
    ASSERT_EQ(table.entries.size(), 2u);
    EXPECT_EQ(table.entries[0].text, "「%1」を 読む\n\t\"次\"\\");
    // Only the first '=' splits the name from the text, so "Second=a = b" gives the text "a = b".
    // The spaces around that first '=' are optional.
    EXPECT_EQ(table.entries[1].text, "a = b");

    // In the UTF-8 header, the comment line comes back with "//" before it, and the quote and the
    // backslash are escaped again for a C++ string literal.
    EXPECT_NE(
        texts::utf8Header(table).find("// says why\ninline constexpr std::string_view kFirst = "
                                      "\"「%1」を 読む\\n\\t\\\"次\\\"\\\\\";\n"),
        std::string::npos);
    EXPECT_EQ(texts::utf8Header(table).find("heading"), std::string::npos);
    EXPECT_NE(texts::qtHeader(table).find("inline constexpr QStringView kSecond = u\"a = b\";"),
              std::string::npos);
    EXPECT_NE(texts::utf16Header(table).find("// says why\ninline constexpr std::u16string_view "
                                             "kFirst = u\"「%1」を 読む\\n\\t\\\"次\\\"\\\\\";\n"),
              std::string::npos);
    // The texts come first, in table order, and the extra values follow them. Line breaks, tabs
    // and backslashes are escaped again, but the space is written as itself and the quotes stay
    // bare.
    const std::string scripts = texts::scriptsFile(table, {{"BlockSize", "5000000"}});
    EXPECT_NE(
        scripts.find("\nFirst=「%1」を 読む\\n\\t\"次\"\\\\\nSecond=a = b\nBlockSize=5000000\n"),
        std::string::npos);
}

struct BadTable {
    const char* name;
    const char* source;
    const char* error;
};

class TextTableRefuses : public testing::TestWithParam<BadTable> {};

// A refused table keeps no entries at all, not even those read before the faulty line.
TEST_P(TextTableRefuses, NamingTheLineAndTheFault) {
    const texts::TextTable table = texts::readTextTable(GetParam().source);
    EXPECT_EQ(table.error, GetParam().error);
    EXPECT_TRUE(table.entries.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, TextTableRefuses,
    testing::Values(BadTable{"TrailingSpace", "A = x\nB = y \n",
                             "line 2: ends in white space; write a closing space as \\s"},
                    BadTable{"UnknownEscape", "A = x\\q\n",
                             "line 1: A has an escape other than \\n, \\t, \\s and \\\\"},
                    BadTable{"LoneBackslash", "A = x\\\n",
                             "line 1: A has an escape other than \\n, \\t, \\s and \\\\"},
                    BadTable{"SameNameTwice", "A = x\n# c\nA = y\n", "line 3: A is written twice"},
                    BadTable{"NoEquals", "A x\n", "line 1: expected '=' after A"},
                    BadTable{"NoText", "A =\n", "line 1: A has no text"},
                    BadTable{"LowerCaseName", "a = x\n",
                             "line 1: expected a name in CamelCase at the start"},
                    BadTable{"TabInText", "A = x\ty\n", "line 1: A is not clean UTF-8"},
                    BadTable{"BrokenUtf8", "A = \xe3\x81\n", "line 1: A is not clean UTF-8"}),
    [](const testing::TestParamInfo<BadTable>& info) { return std::string(info.param.name); });

// The lone '{' at the end of the first template is not part of a {{Name}} and passes through
// unchanged. For an unknown name, the result is an empty string, not a partly filled one.
TEST(TextTable, TemplateQuotesTheTextsByNameAndRefusesAnUnknownName) {
    const texts::TextTable table = texts::readTextTable("Button = 開始\nBox = 箱\n");
    std::string error;
    EXPECT_EQ(texts::filledTemplate(table, "押す「{{Button}}」、{{Box}}。{", error),
              "押す「開始」、箱。{");
    EXPECT_EQ(error, "");
    EXPECT_EQ(texts::filledTemplate(table, "「{{Buton}}」", error), "");
    EXPECT_EQ(error, "no text named Buton");
}

// The programs' own table: every text reads, and says "Byte" and "メモリ" as the window's log does.
// Only the window's caption keeps the long "メモリー" it was designed with.
TEST(ProgramTexts, ReadWholeAndSayByteAndMemoryAsTheLogDoes) {
    // The file is opened in binary mode, so its bytes reach readTextTable exactly as they are
    // stored.
    std::ifstream file(HARNOX_TEXTS_TABLE, std::ios::binary);
    const std::string source{std::istreambuf_iterator<char>(file), {}};
    const texts::TextTable table = texts::readTextTable(source);
    ASSERT_EQ(table.error, "");
    ASSERT_FALSE(table.entries.empty());
    for (const texts::TextEntry& entry : table.entries) {
        EXPECT_EQ(entry.text.find("バイト"), std::string::npos) << entry.name;
        if (entry.name != "ProgressLead") {
            EXPECT_EQ(entry.text.find("メモリー"), std::string::npos) << entry.name;
        }
    }
}

TEST(Filled, PutsEachValueAtItsNumberAndLeavesOtherPercentSigns) {
    // %2 takes the second value and %1 the first. "100%終" keeps its '%' because no digit follows
    // it, and %3 stays because only two values are given.
    EXPECT_EQ(texts::filled("%2 と %1、100%終了 %3", {"一", "二"}), "二 と 一、100%終了 %3");
    // Each value is put in once and never scanned again, so the "%2" that was put in stays as "%2"
    // instead of becoming "x".
    EXPECT_EQ(texts::filled("%1%1", {"%2", "x"}), "%2%2");
    EXPECT_EQ(texts::filled(u"%2 と %1、100%終了 %3", {u"一", u"二"}), u"二 と 一、100%終了 %3");
}

// The generated UTF-16 header holds the table's texts, not a copy that could drift: the run and
// the Windows window take their texts from it.
TEST(ProgramTexts, Utf16HeaderSaysWhatTheTableSays) {
    EXPECT_EQ(texts::fromUtf8("★あろけーとが開始されました。★"), u16texts::kStarted);
    EXPECT_EQ(u16texts::kWindowTitle, u"ノルトバラン");
    EXPECT_EQ(u16texts::kProgressTail, u"%終了");
}

struct Utf8Case {
    const char* name;
    std::string_view bytes;
    std::u16string_view utf16;
};

class FromUtf8 : public testing::TestWithParam<Utf8Case> {};

// Each byte that is not part of a well-formed sequence becomes one U+FFFD, as Qt's fromUtf8
// makes it, so that a file name in another encoding reads the same in every view of a message.
TEST_P(FromUtf8, DecodesWellFormedSequencesAndReplacesEachStrayByte) {
    EXPECT_EQ(texts::fromUtf8(GetParam().bytes), GetParam().utf16);
}

// Traced through decodeOne: in Overlong, C0 80 decodes to 0, which is below the lowest 0x80 a
// two-byte form may hold, so each of the two bytes becomes U+FFFD. ED A0 80 gives the surrogate
// D800, and F4 90 80 80 gives 0x110000. In CutShortBeforeAnAsciiByte, 'b' is not a continuation
// byte, so E3 and then the stray 81 are each replaced.
INSTANTIATE_TEST_SUITE_P(
    Cases, FromUtf8,
    testing::Values(Utf8Case{"Ascii", "a/b.so", u"a/b.so"},
                    Utf8Case{"Japanese", "「ログ」", u"「ログ」"},
                    Utf8Case{"BeyondTheBmp", "\xf0\x9f\x98\x80", u"\U0001F600"},
                    Utf8Case{"Latin1Byte",
                             "a\xff"
                             "b",
                             u"a\ufffdb"},
                    Utf8Case{"CutShortBeforeAnAsciiByte",
                             "\xe3\x81"
                             "b",
                             u"\ufffd\ufffdb"},
                    Utf8Case{"CutShortAtTheEnd", "\xe3\x81", u"\ufffd\ufffd"},
                    Utf8Case{"Overlong", "\xc0\x80", u"\ufffd\ufffd"},
                    Utf8Case{"Surrogate", "\xed\xa0\x80x", u"\ufffd\ufffd\ufffdx"},
                    Utf8Case{"PastU10FFFF", "\xf4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},
                    Utf8Case{"StrayContinuations", "\x80\x80", u"\ufffd\ufffd"}),
    [](const testing::TestParamInfo<Utf8Case>& info) { return info.param.name; });

TEST(Decimal, WritesPlainDigitsWithASignWhereNegative) {
    EXPECT_EQ(texts::decimal(5000000), u"5000000");
    EXPECT_EQ(texts::decimal(0), u"0");
    EXPECT_EQ(texts::decimal(-1), u"-1");
    // INT64_MIN cannot be negated within int64_t. This case checks that std::to_string writes its
    // full magnitude.
    EXPECT_EQ(texts::decimal(INT64_MIN), u"-9223372036854775808");
}

}  // namespace
