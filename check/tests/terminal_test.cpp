// SPDX-License-Identifier: MIT
// The real harnox-check on a terminal of its own, where it draws its progress bar: every other
// line (the log, the library's output, a report, a message) stands on a line of its own, once the
// terminal has applied what was written, and each line of the log reaches the terminal when the
// run writes it, not with the next one.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "check/tests/checkprogram.h"
#include "testing/support/rowname.h"
#include "testing/support/terminalrun.h"
#include "texts/texts.h"

namespace {

harnox::testing::ProgramOptions timeoutOf(int milliseconds) {
    harnox::testing::ProgramOptions options;
    options.timeoutMilliseconds = milliseconds;
    return options;
}

using harnox::testing::checkedLibrary;
using harnox::testing::screenLines;
using harnox::testing::TerminalRun;

const std::regex kBar(R"(\[[# ]{50}\] +[0-9]{1,3}%)");

bool holdsBar(const std::string& line) {
    return std::regex_search(line, kBar);
}

bool isBar(const std::string& line) {
    return std::regex_match(line, kBar);
}

TerminalRun checkOnTerminal(const std::string& library) {
    return harnox::testing::runOnTerminal(HARNOX_CHECK, {"--library", checkedLibrary(library)},
                                          timeoutOf(120000));
}

std::string libraryLine(const std::string& text) {
    return std::string(texts::kLibraryOutput) + text;
}

// Where the first line that holds text is on the screen; the screen's size when none does.
size_t lineHolding(const std::vector<std::string>& lines, const std::string& text,
                   size_t from = 0) {
    for (size_t at = from; at < lines.size(); ++at) {
        if (lines[at].find(text) != std::string::npos) return at;
    }
    return lines.size();
}

struct TerminalCase {
    const char* name;
    const char* library;
    int exitStatus;
    std::vector<std::string> lines;  // lines the screen must show whole, among others
};

class OnTerminal : public testing::TestWithParam<TerminalCase> {};

TEST_P(OnTerminal, NoLineHoldsTheBarAndOtherText) {
    const TerminalCase& row = GetParam();
    const TerminalRun run = checkOnTerminal(row.library);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, row.exitStatus) << run.shown;
    const std::vector<std::string> lines = screenLines(run.shown);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), isBar)) << "no bar drawn:\n" << run.shown;
    for (const std::string& line : lines) {
        if (holdsBar(line)) {
            EXPECT_TRUE(isBar(line)) << "the bar shares a line: " << line;
        }
    }
    for (const std::string& expected : row.lines) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end())
            << "not a line of its own: " << expected << "\n"
            << run.shown;
    }
}

std::vector<TerminalCase> terminalCases() {
    const std::string filling(texts::kFilling);
    return {
        {"prints at its first store",
         "prints",
         0,
         {filling, libraryLine("LetData: first store"), libraryLine("LetData: a word on stderr")}},
        {"prints as it is loaded too",
         "prints_also_while_loading",
         0,
         {filling, libraryLine("KIBRANDO: loaded"), libraryLine("LetData: a word on stderr")}},
        {"prints in the middle of its run",
         "prints_midway",
         0,
         {filling, libraryLine("LetData: halfway there"),
          libraryLine("LetData: halfway, on stderr")}},
        {"logs carelessly and refuses a store", "careless_refuse_one", 1, {filling}},
        {"refuses stores across the bar", "refuse_several", 1, {filling}},
        {"refuses many stores and crashes after its run",
         "refuses_51_then_crashes_on_second_read",
         3,
         {filling}},
    };
}

INSTANTIATE_TEST_SUITE_P(Table, OnTerminal, testing::ValuesIn(terminalCases()),
                         harnox::testing::RowName());

TEST(OnTerminal, ShowsEachLogLineWhenTheRunWritesIt) {
    // The library pauses in the middle of its run, before and after its lines.
    const TerminalRun run = checkOnTerminal("prints_midway");
    ASSERT_FALSE(run.timedOut);
    ASSERT_EQ(run.exitStatus, 0) << run.shown;
    const std::vector<std::string> lines = screenLines(run.shown);
    const size_t filling = lineHolding(lines, std::string(texts::kFilling));
    const size_t midway = lineHolding(lines, libraryLine("LetData: halfway"));
    const size_t filled = lineHolding(lines, std::string(texts::kFilled));
    ASSERT_LT(filled, lines.size()) << run.shown;
    ASSERT_LT(midway, filled) << run.shown;
    // The run's start is on the terminal before the library's lines in its middle, and the bar
    // is drawn again after them while the run goes on.
    EXPECT_LT(filling, midway) << run.shown;
    const auto barAfterMidway = std::find_if(lines.begin() + static_cast<long>(midway),
                                             lines.begin() + static_cast<long>(filled), isBar);
    EXPECT_NE(barAfterMidway, lines.begin() + static_cast<long>(filled)) << run.shown;
    // In the order written: the start before any bar that shows the run under way.
    const size_t firstBar = run.shown.find("%");
    EXPECT_LT(run.shown.find(std::string(texts::kFilling)), firstBar) << run.shown;
}

}  // namespace
