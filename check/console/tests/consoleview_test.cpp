// SPDX-License-Identifier: MIT
// The run's view on a terminal: each piece of the log shown as the run writes it, and no line
// that holds both the progress bar and other text, with the log's text the same as off a
// terminal.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "bench/benchmarkrun.h"
#include "check/console/consoleview.h"
#include "testing/support/memorystream.h"
#include "testing/support/terminalrun.h"
#include "texts/fill.h"
#include "texts/texts.h"

namespace {

using harnox::testing::MemoryStream;
using harnox::testing::PseudoTerminal;

constexpr check::ConsoleView::Settings kOnTerminal{.showLog = true,
                                                   .showReports = true,
                                                   .showProgressBar = true,
                                                   .maxReports = 20,
                                                   .wholeLogLines = true};

// The parts one after the other (by append, which GCC 12 does not take for an overlapping copy).
std::string joined(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (const std::string_view part : parts) text += part;
    return text;
}

std::string bar(int filled, int percentage) {
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d", percentage);
    return "\r[" + std::string(static_cast<size_t>(filled), '#') +
           std::string(static_cast<size_t>(50 - filled), ' ') + "] " + percent + "%";
}

std::string report(int32_t index) {
    return texts::filled(texts::kFailureReport,
                         {texts::kStoreRefused, std::to_string(index), "200", "0"});
}

TEST(ConsoleViewOnTerminal, ShowsEachLogPieceAsWrittenOnALineOfItsOwn) {
    PseudoTerminal terminal;
    ASSERT_TRUE(terminal.opened());
    check::ConsoleView view(terminal.stream(), terminal.stream(), kOnTerminal);

    // Each step, and what reaches the terminal at that step.
    view.setLogText(u"start");
    EXPECT_EQ(terminal.written(), "start\n") << "a piece of the log waits for nothing";
    view.showProgress({250, 500, 50});
    EXPECT_EQ(terminal.written(), bar(25, 50));
    view.storeRefused(7, 200, 0);
    EXPECT_EQ(terminal.written(), joined({"\n", report(7), "\n"}));
    view.showProgress({250, 500, 50});
    EXPECT_EQ(terminal.written(), bar(25, 50)) << "the bar is drawn again after another line";
    view.makeWayForLine();
    EXPECT_EQ(terminal.written(), "\n") << "another part's line comes on a line of its own";
    view.makeWayForLine();
    EXPECT_EQ(terminal.written(), "") << "nothing is left open";
    view.showProgress({500, 500, 100});
    EXPECT_EQ(terminal.written(), bar(50, 100));
    // The first line break was given with the line it ends; it is not given twice.
    view.setLogText(u"start\r\n\r\n\tmore");
    EXPECT_EQ(terminal.written(), "\n\n\tmore\n");
    view.setLogText(u"start\r\n\r\n\tmore\r\n\r\nend");
    EXPECT_EQ(terminal.written(), "\nend\n");
    view.finish();
    EXPECT_EQ(terminal.written(), "");
}

TEST(ConsoleViewOnTerminal, HoldsACarriageReturnThatMayBeHalfALineBreak) {
    PseudoTerminal terminal;
    ASSERT_TRUE(terminal.opened());
    check::ConsoleView view(terminal.stream(), terminal.stream(), kOnTerminal);
    view.setLogText(u"a\r");
    EXPECT_EQ(terminal.written(), "a");
    view.setLogText(u"a\r\nb");
    EXPECT_EQ(terminal.written(), "\nb\n");
    view.finish();
    EXPECT_EQ(terminal.written(), "");
}

// The run's whole log, with the bar moving between its steps and a failure reported.
void showRun(check::ConsoleView& view) {
    using bench::BenchmarkRun;
    BenchmarkRun::logStarted(view);
    BenchmarkRun::logReserved(view, 1000);
    view.showProgress({0, 500, 0});
    view.storeRefused(3, 200, 0);
    view.showProgress({500, 500, 100});
    BenchmarkRun::logFinished(view, 1, 0);
    view.finish();
}

TEST(ConsoleViewOnTerminal, WritesTheLogTextThatItWritesOffATerminal) {
    PseudoTerminal outTerminal;
    PseudoTerminal errTerminal;
    ASSERT_TRUE(outTerminal.opened() && errTerminal.opened());
    MemoryStream out;
    MemoryStream err;
    check::ConsoleView onTerminal(outTerminal.stream(), errTerminal.stream(), kOnTerminal);
    check::ConsoleView offTerminal(out.get(), err.get(), kOnTerminal);
    showRun(onTerminal);
    showRun(offTerminal);
    EXPECT_EQ(outTerminal.written(), out.text());
    EXPECT_EQ(errTerminal.written(), err.text());
}

TEST(ConsoleViewOnTerminal, LeavesNoLineWithTheBarAndOtherTextWhereBothStreamsShareIt) {
    PseudoTerminal terminal;
    ASSERT_TRUE(terminal.opened());
    check::ConsoleView view(terminal.stream(), terminal.stream(), kOnTerminal);
    showRun(view);
    // Each line feed as a terminal in its usual settings passes it on (this one is raw).
    std::string shown;
    for (const char byte : terminal.written())
        shown += byte == '\n' ? std::string("\r\n") : std::string(1, byte);
    const std::vector<std::string> lines = harnox::testing::screenLines(shown);
    const std::vector<std::string> expected{
        std::string(texts::kStarted),
        "",
        joined({"\t1000", texts::kReserved}),
        "",
        std::string(texts::kFilling),
        bar(0, 0).substr(1),
        report(3),
        bar(50, 100).substr(1),
        "",
        joined({"\t", texts::filled(texts::kFilledWithFailures, {"1", "0"})}),
        "",
        std::string(texts::kDoneWithFailures),
        ""};
    EXPECT_EQ(lines, expected);
}

}  // namespace
