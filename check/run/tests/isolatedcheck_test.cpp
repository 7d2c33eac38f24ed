// SPDX-License-Identifier: MIT
// The window's run as the runner makes it in a child: where the call trace cannot be shared with
// the child, as on a system whose pages are larger than the trace's, the check still runs, and
// says only that it does not know where the library was; and a run that the library ends is
// told from the runner's records and its tally, its failures counted past the report limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "check/run/isolatedcheck.h"
#include "testing/faultlib/faultlibrary.h"
#include "testing/support/rowname.h"
#include "texts/texts.h"

namespace {

check::LibraryJob jobFor(const char* fault) {
    const auto path = harnox::testing::faultLibrary(fault).string();
    check::LibraryJob job;
    job.library = {path, path};
    job.view.showLog = false;
    job.view.showReports = false;
    return job;
}

// What was written to a temporary file, from its start, line by line.
std::vector<std::string> linesOf(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string bytes;
    char chunk[4096];
    for (size_t count; (count = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        bytes.append(chunk, count);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(bytes.substr(start, end - start));
    lines.push_back(bytes.substr(start));
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text.append(line).append(1, '\n');
    return text;
}

TEST(IsolatedCheck, WithoutTheTraceACrashIsReportedWithoutItsPlace) {
    std::FILE* sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    const auto outcome =
        check::checkRunByRunner(jobFor("crashes_in_letdata"), {sink, sink, 0, false, {}});
    std::fclose(sink);
    ASSERT_TRUE(outcome.abnormalEnd.has_value());
    EXPECT_EQ(outcome.abnormalEnd->kind, check::ChildEndKind::Signal);
    EXPECT_EQ(outcome.abnormalEnd->signal, SIGSEGV);
    EXPECT_FALSE(outcome.abnormalEnd->callKnown);
}

struct CrashCase {
    const char* name;
    const char* fault;
    int repeat;
};

class RunEndedByACrash : public testing::TestWithParam<CrashCase> {};

// Two thousand refused stores, then a crash: more failures than are reported one by one, which
// are counted all the same; and with the log and the reports on one stream, the log says that
// the block was reserved before the first report, and no report lands inside a log line.
TEST_P(RunEndedByACrash, KeepsItsCountsAndItsLog) {
    const CrashCase& row = GetParam();
    auto job = jobFor(row.fault);
    job.view.showLog = true;
    job.view.showReports = true;
    job.tests = {check::BlockTest::Run};
    job.size = 10000;
    job.repeat = row.repeat;
    std::FILE* merged = std::tmpfile();
    ASSERT_NE(merged, nullptr);
    const auto runners = check::checkRunByRunner(job, {merged, merged, 0, true, {}});
    const std::vector<std::string> lines = linesOf(merged);
    std::fclose(merged);

    ASSERT_TRUE(runners.abnormalEnd.has_value());
    EXPECT_EQ(runners.abnormalEnd->refusedStores, 2000);
    // Its reads give back what was never stored, and are counted past the report limit too.
    EXPECT_GT(runners.abnormalEnd->differingBytes, job.view.maxReports);
    EXPECT_TRUE(runners.abnormalEnd->callKnown);
    EXPECT_EQ(runners.abnormalEnd->call.entry, bench::Entry::LetData);
    EXPECT_EQ(runners.abnormalEnd->call.argument, 2000);
    EXPECT_EQ(runners.abnormalEnd->run, row.repeat - 1);
    // Each run that came to its end before the crash, and no more.
    EXPECT_EQ(runners.runs.size(), size_t(row.repeat - 1));

    const std::string reserved = '\t' + std::to_string(job.size) + std::string(texts::kReserved);
    const std::string reportStart = std::string(texts::kStoreRefused) + "：";
    const auto reservedAt = std::find(lines.begin(), lines.end(), reserved);
    const auto firstReport = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.starts_with(reportStart);
    });
    ASSERT_TRUE(reservedAt != lines.end() && firstReport != lines.end()) << joined(lines);
    EXPECT_LT(reservedAt, firstReport) << joined(lines);
    EXPECT_NE(std::find(lines.begin(), lines.end(), texts::kFilling), lines.end()) << joined(lines);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunEndedByACrash,
    testing::Values(CrashCase{"in its first run", "refuses_all_then_crashes", 1},
                    // The first run's failures are not the second's.
                    CrashCase{"in its second run", "refuses_all_then_crashes_in_second_run", 2}),
    harnox::testing::RowName());

}  // namespace
