// SPDX-License-Identifier: MIT
// What harnox-check reports, made without running a library: the console's progress bar, its
// failure lines with their limit and its log lines beside them, the table that compares
// libraries, and the runs and tests told from the runner's records.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/console/consoleview.h"
#include "check/report/checkreport.h"
#include "check/run/librarycheck.h"
#include "testing/support/memorystream.h"
#include "testing/support/rowname.h"
#include "texts/fill.h"
#include "texts/texts.h"

namespace {

using harnox::testing::MemoryStream;

// The pieces of text between the separators, the empty ones left out.
std::vector<std::string> piecesOf(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    // The loop runs while start is at most the size so that a piece ending at the text's end is
    // still taken. When no separator is left, find returns npos, and min clamps it to the size.
    // Tracing "a\n\nb": the first piece is "a", ending at 1. At start 2 the end is also 2, so
    // nothing is pushed. Then "b" is taken up to the clamped end 4.
    while (start <= text.size()) {
        const size_t end = std::min(text.find(separator, start), text.size());
        if (end > start) pieces.push_back(text.substr(start, end - start));
        // Stepping past the separator also carries start beyond the size after the last piece,
        // which ends the loop.
        start = end + 1;
    }
    return pieces;
}

// A failure as the console reports it on a line of its own.
std::string failureReport(std::string_view what, int64_t index, int written, int read) {
    // The template is filled with the failure's kind, its index, and the values written and read,
    // in that order.
    return texts::filled(texts::kFailureReport, {what, std::to_string(index),
                                                 std::to_string(written), std::to_string(read)});
}

// Builds a completed result of BlockTest::Run numbered 1 whose failure count is refused plus
// differing, so completedRun(1001, 1, 2, 25025) counts 3 failures over 1001 indices.
check::records::Result completedRun(int64_t indices, int64_t refused, int64_t differing,
                                    int64_t nanoseconds) {
    return {{check::TestResult::Outcome::Completed, refused + differing, refused, differing, 0,
             indices, nanoseconds},
            check::BlockTest::Run,
            1};
}

// Only the name and runs are set; failure, abnormal end and tests keep their defaults.
check::LibraryOutcome outcomeOf(const std::string& library,
                                std::vector<check::records::Result> runs) {
    check::LibraryOutcome outcome;
    outcome.library = library;
    outcome.runs = std::move(runs);
    return outcome;
}

TEST(CheckReport, ProgressBarRedrawsInPlaceAndGivesWayToReports) {
    MemoryStream out;
    MemoryStream err;
    // The bar is drawn on err behind a carriage return, so each update overwrites the last. The
    // second, identical 50% update adds nothing. The refused store ends the bar's line before its
    // report, and finish ends the 100% line. The log goes to out on its own.
    check::ConsoleView view(
        out.get(), err.get(),
        {.showLog = true, .showReports = true, .showProgressBar = true, .maxReports = 20});
    view.setLogText(u"first");
    view.showProgress({250, 500, 50});
    view.showProgress({250, 500, 50});
    view.storeRefused(7, 200, 0);
    view.showProgress({500, 500, 100});
    view.setLogText(u"first\r\n\r\n\tsecond");
    view.finish();

    // The bar is 50 cells wide, and 250 of 500 fills 25 of them. The percent is padded to three
    // places, so 50% has two spaces before it and 100% one.
    const std::string half = "\r[" + std::string(25, '#') + std::string(25, ' ') + "]  50%";
    const std::string full = "\r[" + std::string(50, '#') + "] 100%";
    EXPECT_EQ(err.text(),
              half + '\n' + failureReport(texts::kStoreRefused, 7, 200, 0) + '\n' + full + '\n');
    // Each setLogText holds the whole log so far and only the new part is written, so "first"
    // appears once. CR LF pairs become LF, and finish ends the last line.
    EXPECT_EQ(out.text(), "first\n\n\tsecond\n");
}

struct LimitCase {
    const char* name;
    int maxReports;
    int failures;
};

class ReportLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(ReportLimit, ReportsStopAtTheLimitAndTheRestAreCounted) {
    const auto [name, maxReports, failures] = GetParam();
    MemoryStream out;
    MemoryStream err;
    check::ConsoleView view(out.get(), err.get(),
                            {.showLog = false, .showReports = true, .maxReports = maxReports});
    // Refused stores and differing bytes share the one limit.
    for (int index = 0; index < failures; ++index) {
        // Even indices are refused stores and odd ones differing bytes, so the expected lines
        // alternate in the same way.
        if (index % 2 == 0) {
            view.storeRefused(index, 200, 0);
        } else {
            view.byteDiffers(index, 200, 0);
        }
    }
    view.finish();

    // Each failure up to the limit in the order found, then one line that counts the rest.
    std::vector<std::string> expected;
    // With a limit of 3 and 4 failures, indices 0, 1 and 2 are reported and the counting line says
    // 1.
    for (int index = 0; index < std::min(maxReports, failures); ++index) {
        expected.push_back(
            failureReport(index % 2 == 0 ? texts::kStoreRefused : texts::kMismatch, index, 200, 0));
    }
    // When the failures exactly reach the limit, no counting line follows.
    if (failures > maxReports) {
        expected.push_back(
            texts::filled(texts::kMoreFailures, {std::to_string(failures - maxReports)}));
    }
    // piecesOf drops empty pieces, so the final newline adds nothing to compare.
    EXPECT_EQ(piecesOf(err.text(), '\n'), expected);
    EXPECT_EQ(out.text(), "") << "reports go to standard error only";
}

INSTANTIATE_TEST_SUITE_P(Table, ReportLimit,
                         testing::Values(LimitCase{"under the limit", 3, 2},
                                         LimitCase{"exactly at the limit", 3, 3},
                                         LimitCase{"one past the limit", 3, 4},
                                         LimitCase{"no reports at all", 0, 5}),
                         harnox::testing::RowName());

struct LogLinesCase {
    const char* name;
    bool wholeLines;
    std::vector<std::u16string> logTexts;  // the log as it grows; "" stands for a report
    std::string shown;                     // the log and the reports on one stream
};

class LogLines : public testing::TestWithParam<LogLinesCase> {};

TEST_P(LogLines, LeaveWholeWhereAsked) {
    const LogLinesCase& row = GetParam();
    MemoryStream both;
    // One MemoryStream takes both streams, so the order in which log and reports interleave is
    // what gets compared.
    check::ConsoleView view(
        both.get(), both.get(),
        {.showLog = true, .showReports = true, .wholeLogLines = row.wholeLines});
    for (const std::u16string& text : row.logTexts) {
        if (text.empty()) {
            view.storeRefused(7, 200, 0);
        } else {
            view.setLogText(text);
        }
    }
    view.finish();
    EXPECT_EQ(both.text(), row.shown);
}

std::vector<LogLinesCase> logLinesCases() {
    const std::string report = failureReport(texts::kStoreRefused, 7, 200, 0) + '\n';
    // With whole lines, the unfinished "start" is held while the report is written and goes out
    // once its end arrives. Without them, "start" is written at once and the report follows on the
    // same line. A CR at the end of a piece waits to see whether an LF follows, so a split CR LF
    // still gives one newline.
    return {
        {"a line that comes in pieces waits for its end",
         true,
         {u"start", u"", u"start\r\n\tmore"},
         report + "start\n\tmore\n"},
        {"a line break split between two pieces", true, {u"a\r", u"a\r\nb"}, "a\nb\n"},
        {"without whole lines, each piece goes at once",
         false,
         {u"start", u"", u"start\r\n\tmore"},
         "start" + report + "\n\tmore\n"},
    };
}

INSTANTIATE_TEST_SUITE_P(Table, LogLines, testing::ValuesIn(logLinesCases()),
                         harnox::testing::RowName());

TEST(CheckReport, ComparisonTableGivesEachLibraryItsVerdictAndRatioToTheFastest) {
    // 10 and 25 nanoseconds an index; the others have no time.
    auto passing = outcomeOf("/lib/fast.so", {completedRun(1001, 0, 0, 10010)});
    check::TestOutcome retention;
    retention.test = check::BlockTest::Retention;
    // A default result under Retention gives the first library one test column, which every row
    // then carries.
    retention.runs.push_back({{}, check::BlockTest::Retention, 1});
    passing.tests.push_back(retention);
    auto faulty = outcomeOf("/lib/slow.so", {completedRun(1001, 1, 2, 25025)});
    auto unusable = outcomeOf("/lib/unusable.so", {});
    // Any failure set, even a default one, gives the unusable verdict and no ratio.
    unusable.failure = bench::LibraryFailure{};
    auto crashed = outcomeOf("/lib/crashed.so", {});
    check::AbnormalEnd end;
    end.signal = SIGSEGV;
    end.call = {bench::Entry::LetData, 500};
    // A SIGSEGV during LetData at index 500 makes the abnormal-end verdict.
    crashed.abnormalEnd = end;

    const std::vector<std::string> lines =
        piecesOf(check::comparisonTable({passing, faulty, unusable, crashed}), '\n');
    // The table has a header line and then one line for each of the four libraries, in the order
    // given.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_TRUE(lines[0].starts_with(std::string(texts::kLibraryHead) + ' ') &&
                lines[0].find(texts::kRatioHead) != std::string::npos)
        << lines[0];
    // Library, verdict, the run's two counts, its time and ratio, and a column for each test
    // that the first library had.
    struct Row {
        std::string_view library, verdict, refused, differing, ratio;
    };
    const std::string_view none = texts::kNoValue;
    const std::vector<Row> rows{{"/lib/fast.so", texts::kPassed, "0", "0", "1.00"},
                                {"/lib/slow.so", texts::kVerdictFaults, "1", "2", "2.50"},
                                {"/lib/unusable.so", texts::kVerdictUnusable, "0", "0", none},
                                {"/lib/crashed.so", texts::kVerdictAbnormalEnd, "0", "0", none}};
    for (size_t row = 0; row < rows.size(); ++row) {
        SCOPED_TRACE(lines[row + 1]);
        const std::vector<std::string> cells = piecesOf(lines[row + 1], ' ');
        // The 7 cells are library, verdict, refused, differing, time, ratio and the retention
        // column. The time, cell 4, is not compared.
        ASSERT_EQ(cells.size(), 7u);
        EXPECT_EQ(cells[0], rows[row].library);
        EXPECT_EQ(cells[1], rows[row].verdict);
        EXPECT_EQ(cells[2], rows[row].refused);
        EXPECT_EQ(cells[3], rows[row].differing);
        // The fastest library is 1.00, and slow.so is 25 / 10 = 2.50 of it. Libraries without a
        // completed run show the no-value mark.
        EXPECT_EQ(cells[5], rows[row].ratio);
    }
    // The first library's retention column shows the passed verdict with a count of 0.
    EXPECT_EQ(piecesOf(lines[1], ' ')[6],
              texts::filled(texts::kVerdictWithCount, {texts::kPassed, "0"}));
    // slow.so had no retention test, so its column holds the no-value mark.
    EXPECT_EQ(piecesOf(lines[2], ' ')[6], none);
}

using Records = std::vector<check::records::Record>;

// What the run tells from the records, with nothing shown.
check::LibraryOutcome outcomeFrom(const Records& records) {
    // With log and reports off, the MemoryStream only sinks whatever the run would print.
    check::LibraryJob job;
    job.view.showLog = false;
    job.view.showReports = false;
    MemoryStream out;
    check::LibraryOutcome outcome;
    check::RecordedRun recorded(job, out.get(), out.get());
    // The records are taken one at a time into the same outcome, as the runner would give them, so
    // a Started precedes its Result.
    for (const auto& record : records) recorded.take(record, outcome);
    return outcome;
}

struct RunRecordsCase {
    const char* name;
    Records records;
    std::optional<check::records::Result> run;
    std::optional<bench::LibraryFailure> failure;
};

class RunRecords : public testing::TestWithParam<RunRecordsCase> {};

TEST_P(RunRecords, MakeTheRunsMeasure) {
    const RunRecordsCase& row = GetParam();
    const check::LibraryOutcome outcome = outcomeFrom(row.records);

    // Only Run records are given, so no test outcome may appear.
    EXPECT_TRUE(outcome.tests.empty());
    ASSERT_EQ(outcome.runs.size(), size_t(row.run ? 1 : 0));
    if (row.run) {
        EXPECT_TRUE(outcome.runs.front() == *row.run);
    }
    ASSERT_EQ(outcome.failure.has_value(), row.failure.has_value());
    if (row.failure) {
        EXPECT_EQ(outcome.failure->kind, row.failure->kind);
        EXPECT_EQ(outcome.failure->file, row.failure->file);
        EXPECT_EQ(outcome.failure->entry, row.failure->entry);
        EXPECT_EQ(outcome.failure->reason, row.failure->reason);
    }
    // runCount is expected to be 1 in every row, including the one with no Started record.
    EXPECT_EQ(check::runCount(outcome), 1);
}

std::vector<RunRecordsCase> runRecordsCases() {
    const check::records::Started started{check::BlockTest::Run, 1};
    // 1 refused store and 2 differing bytes give 3 failures over 5000001 indices.
    const auto withFailures = completedRun(5000001, 1, 2, 123456789);
    // Beyond 32 bits, as counts over many runs of the largest block are.
    const auto many = completedRun(int64_t{3} << 32, (int64_t{1} << 32) + 1, (int64_t{1} << 33) + 3,
                                   int64_t{1} << 40);
    auto notReserved = completedRun(0, 0, 0, 5);
    // A NotReserved outcome is still kept as the run, with its counts unchanged.
    notReserved.outcome = check::TestResult::Outcome::NotReserved;
    using Kind = check::records::Unusable::Kind;
    return {
        {"completed, with failures", {started, withFailures}, withFailures, {}},
        {"counts beyond 32 bits", {started, many}, many, {}},
        {"not reserved", {started, notReserved}, notReserved, {}},
        {"entry not found, before the run",
         {check::records::Unusable{Kind::EntryNotFound, "/lib/libKIBRANDO.so", "GetData",
                                   "undefined symbol: GetData"}},
         {},
         bench::LibraryFailure{bench::LibraryFailure::Kind::EntryNotFound, "/lib/libKIBRANDO.so",
                               "GetData", "undefined symbol: GetData"}},
        {"exception, in the run",
         {started,
          check::records::Unusable{Kind::Exception, "/lib/libKIBRANDO.so", "LetData", "no block"}},
         {},
         bench::LibraryFailure{bench::LibraryFailure::Kind::Exception, "/lib/libKIBRANDO.so",
                               "LetData", "no block"}},
    };
}

INSTANTIATE_TEST_SUITE_P(Table, RunRecords, testing::ValuesIn(runRecordsCases()),
                         harnox::testing::RowName());

// Retention's records, made with the run on its block, are retention's: they neither add a run
// nor change the run's counts.
TEST(CheckReport, TestRecordGoesToTheTestsNotToTheRuns) {
    const check::records::Result retained{
        {check::TestResult::Outcome::Completed, 3, 0, 3, 1, 5000001, 7},
        check::BlockTest::Retention,
        1};
    // The Run's Started and Result are followed by Retention's own Started and Result, and the
    // pairing of each Result with the Started before it keeps them apart.
    const check::LibraryOutcome outcome = outcomeFrom(
        {check::records::Started{check::BlockTest::Run, 1}, completedRun(5000001, 1, 0, 9),
         check::records::Started{check::BlockTest::Retention, 1}, retained});
    ASSERT_EQ(outcome.runs.size(), size_t{1});
    // The run keeps its own single refused store.
    EXPECT_EQ(outcome.runs.front().refusedStores, 1);
    ASSERT_EQ(outcome.tests.size(), size_t{1});
    EXPECT_EQ(outcome.tests.front().test, check::BlockTest::Retention);
    ASSERT_EQ(outcome.tests.front().runs.size(), size_t{1});
    EXPECT_TRUE(outcome.tests.front().runs.front() == retained);
    // inProgress is cleared once the Result arrives after its test's Started.
    EXPECT_FALSE(outcome.tests.front().inProgress);
}

}  // namespace
