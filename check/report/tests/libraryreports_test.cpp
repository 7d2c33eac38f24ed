// SPDX-License-Identifier: MIT
// Several libraries checked or probed one after another: what is written for each and after
// them all, on which stream and in what order, when quiet and as JSON, and the status of all;
// with the check and the probe of each library made up, and the reports real.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "check/report/checkreport.h"
#include "check/report/edgereport.h"
#include "check/report/exitstatus.h"
#include "check/report/libraryreports.h"
#include "testing/support/memorystream.h"
#include "texts/fill.h"
#include "texts/texts.h"

namespace {

using check::BlockTest;
using harnox::testing::MemoryStream;

// A run that passed, for a library whose path begins "good"; one that found a differing byte
// for the rest; and a process that ended in the address test for one whose path begins "crash".
check::LibraryOutcome madeUpCheck(const check::LibraryJob& job) {
    // Indices come out one above the job's size, 1001 for the size 1000 these tests use; every
    // library not starting with "good", "crash" ones included, gets one failure and one differing
    // byte.
    auto outcome = check::LibraryOutcome::of(job.library);
    check::records::Result run;
    run.indices = job.size + 1;
    if (!job.library.bytes.starts_with("good")) {
        run.failures = 1;
        run.differingBytes = 1;
    }
    outcome.runs.push_back(run);
    // testOutcome hands back a reference, so the changes below land inside outcome: a "crash"
    // library's address test keeps no runs and only an empty abnormal end, any other gets one run
    // marked as the address test.
    auto& address = outcome.testOutcome(BlockTest::Address);
    if (job.library.bytes.starts_with("crash")) {
        address.abnormalEnd = check::AbnormalEnd{};
    } else {
        address.runs.push_back({});
        address.runs.back().test = BlockTest::Address;
    }
    return outcome;
}

class CheckLibrariesTest : public testing::Test {
protected:
    // Every library is checked with the same job, size 1000 with the run and address tests; the
    // lambda notes each library's bytes in the order checkLibraries asks for them before handing
    // over to the made-up check.
    int checkAll(std::vector<check::LibraryPath> libraries) {
        check::LibraryJob each;
        each.size = 1000;
        each.tests = {BlockTest::Run, BlockTest::Address};
        return check::checkLibraries(std::move(libraries), each,
                                     [this](const check::LibraryJob& job) {
                                         // Kept so tests can compare which libraries were checked,
                                         // and in what order.
                                         checked.push_back(job.library.bytes);
                                         return madeUpCheck(job);
                                     },
                                     {out.get(), err.get(), json, quiet, 1, std::nullopt});
    }
    // What is said of a library after its check, when not quiet.
    static std::string reportOf(const std::string& library) {
        check::LibraryJob job;
        job.library = {library, library};
        job.size = 1000;
        const auto outcome = madeUpCheck(job);
        std::string text;
        // The expected text follows what a non-quiet check writes: the first test outcome's
        // abnormal-end text with a line feed added here, or else its result text, then the summary
        // on a line of its own.
        if (outcome.tests[0].abnormalEnd) {
            text += check::testAbnormalEndText(outcome.tests[0], 1) + '\n';
        } else {
            text += check::testResultText(outcome.tests[0]);
        }
        return text + check::summaryText(outcome, 1) + '\n';
    }

    MemoryStream out;
    MemoryStream err;
    bool json = false;
    bool quiet = false;
    std::vector<std::string> checked;
};

// With one library the report alone goes to err, with no "Checking" heading and no comparison
// table, and out stays empty.
TEST_F(CheckLibrariesTest, OneLibraryHasItsReportAndNoHeadingNorTable) {
    EXPECT_EQ(checkAll({{"good.so", "good.so"}}), check::kExitPassed);
    EXPECT_EQ(err.text(), reportOf("good.so"));
    EXPECT_EQ(out.text(), "");
}

// An empty list still makes exactly one check, of a library whose bytes are empty.
TEST_F(CheckLibrariesTest, NoneNamedChecksTheOneTheWindowFindsUnderNoName) {
    checkAll({});
    EXPECT_EQ(checked, std::vector<std::string>{""});
}

// Good then bad gives the faults-found status; err gets a heading and a report for each library in
// the order given, then the comparison table.
TEST_F(CheckLibrariesTest, SeveralEachUnderAHeadingInTurnThenTheTableAndTheWorstStatus) {
    const int status = checkAll({{"good.so", "good.so"}, {"bad.so", "bad.so"}});
    EXPECT_EQ(status, check::kExitFaultsFound);
    EXPECT_EQ(checked, (std::vector<std::string>{"good.so", "bad.so"}));
    // madeUpCheck reads only the library and the size, so these outcomes equal the ones checkAll
    // made even though this job names no tests.
    const auto outcome = [](const char* name) {
        check::LibraryJob job;
        job.library = {name, name};
        job.size = 1000;
        return madeUpCheck(job);
    };
    EXPECT_EQ(err.text(), texts::filled(texts::kChecking, {"good.so"}) + '\n' +
                              reportOf("good.so") + texts::filled(texts::kChecking, {"bad.so"}) +
                              '\n' + reportOf("bad.so") +
                              check::comparisonTable({outcome("good.so"), outcome("bad.so")}));
}

// The good library passes silently and only the crash library's abnormal end is written, while the
// status becomes the abnormal-end one.
TEST_F(CheckLibrariesTest, QuietSaysOnlyAnAbnormalEnd) {
    quiet = true;
    const int status = checkAll({{"good.so", "good.so"}, {"crash.so", "crash.so"}});
    EXPECT_EQ(status, check::kExitAbnormalEnd);
    // Built to match what madeUpCheck leaves for a "crash" library: the address test with an empty
    // abnormal end.
    check::TestOutcome ended;
    ended.test = BlockTest::Address;
    ended.abnormalEnd = check::AbnormalEnd{};
    EXPECT_EQ(err.text(), check::testAbnormalEndText(ended, 1) + '\n');
}

// A single library's JSON is one object on out, not an array of one.
TEST_F(CheckLibrariesTest, JsonIsOneObjectForOneLibrary) {
    json = true;
    checkAll({{"good.so", "good.so"}});
    const auto written = nlohmann::json::parse(out.text());
    ASSERT_TRUE(written.is_object());
    EXPECT_EQ(written["library"], "good.so");
}

// Quiet does not silence JSON: out holds an array in the order checked, and err stays empty.
TEST_F(CheckLibrariesTest, JsonIsAnArrayInTheOrderChecked) {
    json = true;
    quiet = true;
    checkAll({{"good.so", "good.so"}, {"bad.so", "bad.so"}});
    const auto written = nlohmann::json::parse(out.text());
    ASSERT_TRUE(written.is_array());
    ASSERT_EQ(written.size(), 2U);
    EXPECT_EQ(written[0]["library"], "good.so");
    EXPECT_EQ(written[1]["library"], "bad.so");
    EXPECT_EQ(err.text(), "");
}

check::EdgeProbe madeUpProbe(const check::LibraryPath& library) {
    check::EdgeProbe probe;
    probe.library = library.shown;
    probe.libraryBytes = library.bytes;
    // Only bytes beginning "gone" fail to load; every other probe carries just the two names.
    if (library.bytes.starts_with("gone")) probe.loadFailure = "no such file";
    return probe;
}

class ProbeLibrariesTest : public testing::Test {
protected:
    int probeAll(std::vector<check::LibraryPath> libraries) {
        // Each library's bytes are noted in the order probeLibraries asks for them.
        return check::probeLibraries(std::move(libraries),
                                     [this](const check::LibraryPath& library) {
                                         probed.push_back(library.bytes);
                                         return madeUpProbe(library);
                                     },
                                     {out.get(), err.get(), json, quiet, 1, std::nullopt});
    }

    MemoryStream out;
    MemoryStream err;
    bool json = false;
    bool quiet = false;
    std::vector<std::string> probed;
};

// With none named, the one probe gets the bytes of check::standardLibrary().
TEST_F(ProbeLibrariesTest, NoneNamedProbesTheLibraryTheWindowWouldLoad) {
    probeAll({});
    EXPECT_EQ(probed, std::vector<std::string>{check::standardLibrary().bytes});
}

TEST_F(ProbeLibrariesTest, OneTableAloneSeveralUnderHeadingsWithTheWorstStatus) {
    EXPECT_EQ(probeAll({{"a.so", "a.so"}}), check::kExitPassed);
    EXPECT_EQ(out.text(), check::edgeTable(madeUpProbe({"a.so", "a.so"})));

    // A stream of its own, so the two-library text is compared without the first call's table
    // before it.
    MemoryStream several;
    const int status =
        check::probeLibraries({{"a.so", "a.so"}, {"gone.so", "gone.so"}}, madeUpProbe,
                              {several.get(), err.get(), false, false, 1, std::nullopt});
    // The gone library's load failure makes the whole status the unusable one, even though a.so
    // probed well.
    EXPECT_EQ(status, check::kExitLibraryUnusable);
    EXPECT_EQ(several.text(), texts::filled(texts::kLibraryHeading, {"a.so"}) + '\n' +
                                  check::edgeTable(madeUpProbe({"a.so", "a.so"})) +
                                  texts::filled(texts::kLibraryHeading, {"gone.so"}) + '\n' +
                                  check::edgeTable(madeUpProbe({"gone.so", "gone.so"})));
    EXPECT_EQ(err.text(), "");
}

// Quiet empties out but still returns the unusable status for the failed load.
TEST_F(ProbeLibrariesTest, QuietWritesNothingButTheStatusStays) {
    quiet = true;
    EXPECT_EQ(probeAll({{"gone.so", "gone.so"}}), check::kExitLibraryUnusable);
    EXPECT_EQ(out.text(), "");
}

TEST_F(ProbeLibrariesTest, JsonIsOneObjectOrAnArrayEvenWhenQuiet) {
    json = true;
    quiet = true;
    probeAll({{"a.so", "a.so"}, {"gone.so", "gone.so"}});
    const auto written = nlohmann::json::parse(out.text());
    ASSERT_TRUE(written.is_array());
    EXPECT_EQ(written,
              nlohmann::json::array({check::edgeJson(madeUpProbe({"a.so", "a.so"})),
                                     check::edgeJson(madeUpProbe({"gone.so", "gone.so"}))}));

    // One library gives that probe's object, not an array of one.
    MemoryStream one;
    check::probeLibraries({{"a.so", "a.so"}}, madeUpProbe,
                          {one.get(), err.get(), true, false, 1, std::nullopt});
    EXPECT_EQ(nlohmann::json::parse(one.text()), check::edgeJson(madeUpProbe({"a.so", "a.so"})));
}

}  // namespace
