// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "fill.h"
#include "textdata.h"

namespace {

TEST(TextTable, EscapesAndCommentsReachTheHeadersAndTheScriptsFile) {
    const texts::TextTable table = texts::readTextTable(
        "# heading, not above a text\n\n"
        "# says why\nFirst = 「%1」を\\s読む\\n\\t\"次\"\\\\\nSecond=a = b\n");
    ASSERT_EQ(table.error, "");
    ASSERT_EQ(table.entries.size(), 2u);
    EXPECT_EQ(table.entries[0].text, "「%1」を 読む\n\t\"次\"\\");
    EXPECT_EQ(table.entries[1].text, "a = b");

    EXPECT_NE(
        texts::utf8Header(table).find("// says why\ninline constexpr std::string_view kFirst = "
                                      "\"「%1」を 読む\\n\\t\\\"次\\\"\\\\\";\n"),
        std::string::npos);
    EXPECT_EQ(texts::utf8Header(table).find("heading"), std::string::npos);
    EXPECT_NE(texts::qtHeader(table).find("inline constexpr QStringView kSecond = u\"a = b\";"),
              std::string::npos);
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
    EXPECT_EQ(texts::filled("%2 と %1、100%終了 %3", {"一", "二"}), "二 と 一、100%終了 %3");
    EXPECT_EQ(texts::filled("%1%1", {"%2", "x"}), "%2%2");
}

}  // namespace
