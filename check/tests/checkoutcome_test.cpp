// SPDX-License-Identifier: MIT
// What harnox-check says about a library whose process ends after a test has done its work,
// against the real program: a run that went through keeps its counts, its log and its verdict
// whatever a later test does; a library that ends the process once a test has finished (in a
// destructor, as it is unloaded) is told as that, not located in the test's last call nor
// counted as another run; and guard blames a touch outside the block only for an end during its
// calls. The text, the summary, the JSON and the table of several libraries agree throughout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "check/tests/checkprogram.h"
#include "testing/support/programrun.h"
#include "testing/support/rowname.h"
#include "testing/support/sanitizers.h"
#include "testing/support/textlines.h"
#include "texts/fill.h"
#include "texts/texts.h"

namespace {

using harnox::testing::checkedLibrary;
using harnox::testing::holds;
using harnox::testing::runCheck;
using nlohmann::json;

std::vector<std::string> operator+(std::vector<std::string> first,
                                   const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// A key of a JSON object as it stands, or null where the object does not hold it.
json field(const json& object, const char* key) {
    if (!object.is_object() || !object.contains(key)) return nullptr;
    return object.at(key);
}

std::string textOf(const json& object, const char* key) {
    const json value = field(object, key);
    return value.is_string() ? value.get<std::string>() : std::string();
}

int64_t integerOf(const json& object, const char* key) {
    const json value = field(object, key);
    return value.is_number() ? value.get<int64_t>() : 0;
}

// What a test is expected to say: its verdict, and the kind of its failure ("" for none).
struct TestExpected {
    std::string verdict;
    std::string failure;
};

// "name=verdict/failure,name=verdict" as the rows write them.
std::map<std::string, TestExpected> testsFrom(std::string_view written) {
    std::map<std::string, TestExpected> tests;
    while (!written.empty()) {
        const std::string_view entry = written.substr(0, written.find(','));
        written.remove_prefix(std::min(written.size(), entry.size() + 1));
        if (entry.empty()) continue;
        const std::size_t equals = entry.find('=');
        const std::string_view name = entry.substr(0, equals);
        const std::string_view rest =
            equals == std::string_view::npos ? std::string_view() : entry.substr(equals + 1);
        const std::size_t slash = rest.find('/');
        tests[std::string(name)] = {
            std::string(rest.substr(0, slash)),
            slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash + 1))};
    }
    return tests;
}

std::string failureKind(const json& failure) {
    return failure.is_null() ? std::string() : textOf(failure, "kind");
}

std::string_view testTitle(const std::string& name) {
    static const std::map<std::string, std::string_view> titles{
        {"run", texts::kTestRun},
        {"retention", texts::kTestRetention},
        {"address", texts::kTestAddress},
        {"shuffled", texts::kTestShuffled},
        {"guard", texts::kTestGuard}};
    const auto title = titles.find(name);
    return title != titles.end() ? title->second : std::string_view();
}

// The line that says the library ended the process after the test, as a JSON failure says it.
std::string endedAfterLine(const std::string& name, const json& failure) {
    const json signal = field(failure, "signal");
    const std::string how =
        signal.is_string()
            ? texts::filled(texts::kEndedAfterTestSignalled, {signal.get<std::string>()})
            : texts::filled(texts::kEndedAfterTestExited,
                            {std::to_string(integerOf(failure, "status"))});
    return texts::filled(texts::kLabelled, {testTitle(name), how});
}

struct OutcomeRow {
    std::string name;
    std::string fault;
    std::vector<std::string> options;
    int exitStatus;
    int refused;
    std::string outcome;     // the JSON's, for the run
    std::string runFailure;  // the kind of the JSON's failure, for the run
    std::string tests;       // each test's verdict and failure
};

std::vector<OutcomeRow> outcomeRows() {
    const std::vector<std::string> runAndRetention{"--tests", "run,retention"};
    // Every test but guard, each in a process of its own, and each of them ended after its work.
    const std::vector<std::string> allButGuard{"--tests", "run,retention,address,shuffled"};
    const std::string endedAfterEach =
        "run=passed/ended_after_test,retention=passed,address=passed/ended_after_test,"
        "shuffled=passed/ended_after_test";
    // guard alone: its unguarded run first, then the run under electric-fence on each side.
    const std::vector<std::string> guard{"--tests", "guard"};
    return {
        {"refuses 51 stores, then crashes at retention's read-back",
         "refuses_51_then_crashes_on_second_read", runAndRetention, 3, 51, "completed", "",
         "run=failed,retention=abnormal_end/signal"},
        {"passes the run, then crashes at retention's read-back", "crashes_on_second_read",
         runAndRetention, 3, 0, "completed", "", "run=passed,retention=abnormal_end/signal"},
        {"passes the run, then exits at retention's read-back", "exits_on_second_read",
         runAndRetention, 3, 0, "completed", "", "run=passed,retention=abnormal_end/exited"},
        {"passes the run, then hangs at retention's read-back", "hangs_on_second_read",
         runAndRetention + std::vector<std::string>{"--timeout", "1"}, 3, 0, "completed", "",
         "run=passed,retention=abnormal_end/timeout"},
        {"exits in a destructor, after each test", "exits_at_unload", allButGuard, 3, 0,
         "completed", "ended_after_test", endedAfterEach},
        {"crashes in a destructor, after each test", "crashes_at_unload", allButGuard, 3, 0,
         "completed", "ended_after_test", endedAfterEach},
        {"guard: an exit in a destructor touched nothing", "exits_at_unload", guard, 3, 0,
         "not_run", "", "guard=passed/ended_after_test"},
        {"guard: a crash in a destructor touched nothing", "crashes_at_unload", guard, 3, 0,
         "not_run", "", "guard=passed/ended_after_test"},
        {"guard: a store one past the block during the run did", "one_byte_overflow", guard, 1, 0,
         "not_run", "", "guard=touched_memory_outside_its_block/signal"},
    };
}

class EveryReport : public ::testing::TestWithParam<OutcomeRow> {};

TEST_P(EveryReport, AgreesOnWhatEachTestFound) {
    const OutcomeRow& row = GetParam();
    SCOPED_TRACE(row.name);
    const std::string path = checkedLibrary(row.fault);
    const auto expectedTests = testsFrom(row.tests);
    const bool guarded = expectedTests.contains("guard");
    if (guarded && harnox::testing::kAddressSanitizer)
        GTEST_SKIP() << "electric-fence cannot be preloaded beside the sanitizers' runtime";

    const auto asJson =
        runCheck(row.options + std::vector<std::string>{"--json", "--library", path});
    const json summary = json::parse(asJson.out, nullptr, false);
    ASSERT_TRUE(summary.is_object()) << asJson.out << '\n' << asJson.err;
    const json testsFound = field(summary, "tests");
    ASSERT_TRUE(testsFound.is_array()) << asJson.out;
    if (guarded) {
        for (const json& test : testsFound) {
            if (textOf(test, "not_checked_because") == "without_electric_fence")
                GTEST_SKIP() << "electric-fence is not installed";
        }
    }
    EXPECT_EQ(asJson.exitStatus, row.exitStatus);
    EXPECT_EQ(integerOf(summary, "exit_status"), row.exitStatus);
    EXPECT_EQ(integerOf(summary, "refused_stores"), row.refused);
    if (row.outcome == "completed") {
        EXPECT_EQ(textOf(summary, "loaded_file"), path);
    }
    EXPECT_EQ(textOf(summary, "outcome"), row.outcome);
    EXPECT_EQ(failureKind(field(summary, "failure")), row.runFailure);
    EXPECT_EQ(integerOf(summary, "runs"), row.outcome == "not_run" ? 0 : 1);

    EXPECT_EQ(testsFound.size(), expectedTests.size()) << asJson.out;
    std::size_t placesExpected = 0;
    std::vector<std::string> endedAfterLines;
    for (const json& test : testsFound) {
        const std::string name = textOf(test, "name");
        const auto expectedEntry = expectedTests.find(name);
        const TestExpected expected =
            expectedEntry != expectedTests.end() ? expectedEntry->second : TestExpected{};
        EXPECT_EQ(textOf(test, "verdict"), expected.verdict) << name << '\n' << asJson.err;
        const json failure = field(test, "failure");
        EXPECT_EQ(failureKind(failure), expected.failure) << name;
        // One run, or for guard one on each side: an end after the test is no run of its own.
        if (expected.failure.empty() || expected.failure == "ended_after_test") {
            EXPECT_EQ(integerOf(test, "runs"), name == "guard" ? 2 : 1) << name;
        }
        if (expected.failure == "ended_after_test") {
            // No call of the test was in progress: no entry, no index.
            EXPECT_TRUE(field(failure, "entry").is_null()) << failure.dump();
            EXPECT_TRUE(field(failure, "index").is_null()) << failure.dump();
            endedAfterLines.push_back(endedAfterLine(name, failure));
        } else if (!expected.failure.empty()) {
            ++placesExpected;
        }
    }

    const auto text = runCheck(row.options + std::vector<std::string>{"--library", path});
    EXPECT_EQ(text.exitStatus, row.exitStatus);
    const std::string totals =
        texts::filled(texts::kSummary, {std::to_string(integerOf(summary, "refused_stores")),
                                        std::to_string(integerOf(summary, "differing_bytes")),
                                        std::to_string(integerOf(summary, "indices_run"))});
    // Up to the elapsed time, which differs from one run to the next.
    const std::string totalsStart = totals.substr(0, totals.find('%'));
    EXPECT_TRUE(holds(text.err, totalsStart)) << totalsStart << '\n' << text.err;
    if (row.outcome == "completed") {
        const int64_t differing = integerOf(summary, "differing_bytes");
        const std::string runEnd =
            row.refused + differing == 0
                ? std::string(texts::kFilled)
                : texts::filled(texts::kFilledWithFailures,
                                {std::to_string(row.refused), std::to_string(differing)});
        EXPECT_TRUE(holds(text.out, runEnd)) << text.out;
    }
    for (const std::string& line : endedAfterLines)
        EXPECT_TRUE(holds(text.err, line)) << line << '\n' << text.err;
    // A place only for an end in a test's calls: none in a test's last call after it finished.
    EXPECT_EQ(harnox::testing::occurrences(text.err, texts::kPlace), placesExpected) << text.err;
    if (!guarded) {
        EXPECT_FALSE(holds(text.err, texts::kTouchedOutside)) << text.err;
    }

    if (row.outcome != "completed") return;
    // The table of several libraries counts the run's refused stores as the summary does.
    const auto several =
        runCheck(row.options +
                 std::vector<std::string>{"--library", path, "--library", checkedLibrary("ours")});
    EXPECT_EQ(several.exitStatus, row.exitStatus);
    const std::vector<std::string> lines = harnox::testing::splitLines(several.err);
    const auto tableRow = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.starts_with(path + ' ');
    });
    ASSERT_NE(tableRow, lines.end()) << several.err;
    std::vector<std::string> cells;
    for (std::size_t start = tableRow->find_first_not_of(' '); start != std::string::npos;) {
        const std::size_t end = tableRow->find(' ', start);
        cells.push_back(tableRow->substr(start, end == std::string::npos ? end : end - start));
        start = tableRow->find_first_not_of(' ', end);
    }
    ASSERT_GT(cells.size(), 3u) << *tableRow;
    EXPECT_EQ(cells[2], std::to_string(row.refused)) << *tableRow;
    EXPECT_EQ(cells[3], std::to_string(integerOf(summary, "differing_bytes"))) << *tableRow;
}

INSTANTIATE_TEST_SUITE_P(Libraries, EveryReport, ::testing::ValuesIn(outcomeRows()),
                         harnox::testing::RowName());

}  // namespace
