// SPDX-License-Identifier: MIT
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/console/testtexts.h"
#include "check/report/exitstatus.h"
#include "check/run/librarycheck.h"

namespace check {

// The names the entries were found under and their convention, for a DLL.
std::string entriesText(const records::Entries& entries);

// 0 when every store was accepted and every byte read back as written, 1 when any was refused
// or differed, 2 when the library could not be used or the block was not reserved, 3 when the
// library ended its process or stopped making progress.
int exitStatusOf(const records::Result& run);
// The runs made: those that came to their end, and one that could not be made.
int32_t runCount(const LibraryOutcome& outcome);
// The window's run's, 0 when it was not among the tests.
int runExitStatus(const LibraryOutcome& outcome);
// A test's: 1 also for a guarded run that touched memory outside its block.
int exitStatusOf(const TestOutcome& test);
// A test's own verdict as a status, whatever happened to its process after it.
int testResultStatus(const TestOutcome& test);
// The worst of the run's and every test's.
int exitStatusOf(const LibraryOutcome& outcome);

// The time per index of the runs that went through every index.
struct Timing {
    double minimum = 0.0;
    double median = 0.0;
    double maximum = 0.0;
};
std::optional<Timing> timingOf(const LibraryOutcome& outcome);
std::optional<Timing> testTimingOf(const TestOutcome& test);
std::optional<Timing> timingFrom(std::vector<double> perIndex);

int64_t testFailures(const TestOutcome& test);
std::string testVerdictText(const TestOutcome& test);
// Why a test could not be checked, if it could not: as planned, or, for the free test, because
// its runner could not read its process's memory.
TestOutcome::NotChecked notCheckedOf(const TestOutcome& test);
// Why a test could not be checked, as scripts know it ("without_electric_fence").
std::string notCheckedName(TestOutcome::NotChecked notChecked);
// A test's line of result, with the address test's common distance after it, or why it could not
// be checked (with where electric-fence gave up, in the run of repeat).
std::string testResultText(const TestOutcome& test, int32_t repeat = 1);
// Why a test could not end: its process ended, with where.
std::string testAbnormalEndText(const TestOutcome& test, int32_t repeat);

// That the library ended the process after the test had finished, and how, for people.
std::string endedAfterTestText(BlockTest test, const AbnormalEnd& end);

// Why the check of a library could not end as a run does: the library ended its process, or
// made no progress; with the entry and index it was at.
std::string abnormalEndText(const AbnormalEnd& end, int32_t repeat);

// That the library left processes running, which were ended.
std::string processesEndedText(int64_t count);
// What the library wrote into the channels of harnox-check's runners, none of it taken as theirs.
std::string libraryLinesOnChannelText(int64_t count);
// The exact bytes of a library path that is not UTF-8, which the JSON's text cannot carry, as
// "library_bytes" in hexadecimal.
void addLibraryBytes(nlohmann::json& object, std::string_view bytes);

// The summary as a line for people, and as one JSON object with English keys for scripts.
// Texts are UTF-8.
std::string summaryText(const LibraryOutcome& outcome, int32_t repeat);
nlohmann::json summaryJson(const LibraryOutcome& outcome, const LibraryJob& job);

// One row per library: verdict, failure counts, median time per index and its ratio to the
// fastest.
std::string comparisonTable(const std::vector<LibraryOutcome>& outcomes);

}  // namespace check
