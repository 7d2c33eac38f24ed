// SPDX-License-Identifier: MIT
// What the Windows child layer hands a program and makes of its end, free of Windows: the
// command line, split back by the rules every Windows C runtime follows, and the exceptions'
// names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/child/windowscommandline.h"
#include "check/child/windowsexceptions.h"

namespace {

// The runtime's own splitting of a command line (after the program's name), as a Windows
// program's main receives it: spaces and tabs end an argument outside quotes; 2n backslashes
// before a quote are n and the quote opens or closes; 2n+1 are n and a quote of the argument's.
std::vector<std::string> splitAsTheRuntimeDoes(const std::string& line) {
    std::vector<std::string> arguments;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        if (at == line.size()) break;
        std::string argument;
        bool quoted = false;
        while (at < line.size() && (quoted || (line[at] != ' ' && line[at] != '\t'))) {
            size_t backslashes = 0;
            while (at < line.size() && line[at] == '\\') ++backslashes, ++at;
            if (at < line.size() && line[at] == '"') {
                argument.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    argument += '"';
                } else {
                    quoted = !quoted;
                }
                ++at;
            } else {
                argument.append(backslashes, '\\');
                if (at < line.size() && (quoted || (line[at] != ' ' && line[at] != '\t'))) {
                    argument += line[at++];
                }
            }
        }
        arguments.push_back(argument);
    }
    return arguments;
}

struct QuotingCase {
    const char* name;
    std::string argument;
    std::string quoted;
};

class QuotingTable : public testing::TestWithParam<QuotingCase> {};

TEST_P(QuotingTable, ComesBackWholeAndQuotedOnlyWhereItMustBe) {
    const QuotingCase& row = GetParam();
    EXPECT_EQ(check::quotedWindowsArgument(row.argument), row.quoted);
    const std::string line = check::windowsCommandLine("C:\\harnox\\harnox-test-runner.exe",
                                                       {"--library", row.argument, "--size", "5"});
    const std::vector<std::string> expected{"C:\\harnox\\harnox-test-runner.exe", "--library",
                                            row.argument, "--size", "5"};
    EXPECT_EQ(splitAsTheRuntimeDoes(line), expected) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, QuotingTable,
    testing::Values(
        QuotingCase{"plain", "KIBRANDO.dll", "KIBRANDO.dll"}, QuotingCase{"empty", "", "\"\""},
        QuotingCase{"space", "C:\\my libs\\KIBRANDO.dll", "\"C:\\my libs\\KIBRANDO.dll\""},
        QuotingCase{"tab", "a\tb", "\"a\tb\""},
        QuotingCase{"quote", "say \"hi\"", "\"say \\\"hi\\\"\""},
        QuotingCase{"backslash_kept_alone", "C:\\dir\\", "C:\\dir\\"},
        QuotingCase{"backslash_before_closing_quote", "C:\\my dir\\", "\"C:\\my dir\\\\\""},
        QuotingCase{"backslashes_before_a_quote", "a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
        QuotingCase{"unicode", "ライブラリ 一.dll", "\"ライブラリ 一.dll\""}),
    [](const testing::TestParamInfo<QuotingCase>& info) { return std::string(info.param.name); });

TEST(WindowsExceptions, TheUsualFaultsAreNamedAndTheRestGivenInHexadecimal) {
    EXPECT_EQ(check::windowsExceptionName(0xC0000005), "EXCEPTION_ACCESS_VIOLATION");
    EXPECT_EQ(check::windowsExceptionName(0xC00000FD), "EXCEPTION_STACK_OVERFLOW");
    EXPECT_EQ(check::windowsExceptionName(0xC0000094), "EXCEPTION_INT_DIVIDE_BY_ZERO");
    EXPECT_EQ(check::windowsExceptionName(check::kVisualCxxException),
              "C++ exception (Visual C++)");
    EXPECT_EQ(check::windowsExceptionName(0xC0000409), "0xC0000409");
    EXPECT_EQ(check::windowsExceptionHex(0x80000003), "0x80000003");
}

TEST(WindowsExceptions, AnExceptionsCodeIsToldFromAnOrdinaryExitStatus) {
    for (const uint32_t code : {0xC0000005u, 0xC00000FDu, 0x80000003u, check::kVisualCxxException,
                                check::kGccCxxException}) {
        EXPECT_TRUE(check::isWindowsExceptionCode(code)) << std::hex << code;
    }
    for (const uint32_t code : {0u, 1u, 3u, 125u, 127u, 259u, 0xE0000001u}) {
        EXPECT_FALSE(check::isWindowsExceptionCode(code)) << std::hex << code;
    }
}

}  // namespace
