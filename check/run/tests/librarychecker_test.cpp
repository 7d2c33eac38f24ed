// SPDX-License-Identifier: MIT
// The check of one library: which runner takes it, where the run is made, which tests follow and
// in what order guard's sides are made, against a made-up file system and made-up children that
// record what they were asked to do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "check/console/testtexts.h"
#include "check/run/librarychecker.h"
#include "testing/support/memorystream.h"
#include "texts/fill.h"
#include "texts/texts.h"

namespace {

using harnox::testing::MemoryStream;

using check::BlockTest;
using check::GuardSide;
using check::LibraryKind;
using check::Making;
using check::NotChecked;

// What the lookups answer, and what they were asked.
struct FakeLookup final : check::LibraryLookup {
    std::optional<check::LibraryKindFound> kind;
    std::optional<check::KindRunner> runner = check::KindRunner{};
    check::RunnerRefusal refusal;
    // Returned by standardLibrary for an empty library name; both fields hold the same text here,
    // and one test sets it to a bare name so that the lookup must answer where the loader found
    // it.
    check::LibraryPath standard{"/usr/lib/libKIBRANDO.so", "/usr/lib/libKIBRANDO.so"};
    // Answer of fileLoadedAs for any name; it is empty by default, so a bare name keeps the form
    // it was given in unless a test sets this.
    std::string loadedAs;
    bool electricFence = true;
    int runnersMade = 0;
    // Both counters only grow and are never reset, so a test that checks twice on one fixture sees
    // the sum of both checks.
    int fencesLookedFor = 0;

    // The path is ignored: every library in a test is of the one kind set here, and leaving it
    // empty lets the checker take the library for the native kind.
    std::optional<check::LibraryKindFound> otherKind(const check::LibraryPath&) override {
        return kind;
    }
    // Counts every request, whether or not it is granted; the refusal is copied into the caller's
    // out-parameter only when runner has been reset, and the empty optional is returned with it.
    std::optional<check::KindRunner> runnerForKind(const check::LibraryKindFound&,
                                                   check::RunnerRefusal& given) override {
        ++runnersMade;
        if (!runner) given = refusal;
        return runner;
    }
    check::LibraryPath standardLibrary() override { return standard; }
    std::string fileLoadedAs(const std::string&) override { return loadedAs; }
    // Counted so that a test can show the fence is only sought when Guard is among the tests.
    bool hasElectricFence(LibraryKind) override {
        ++fencesLookedFor;
        return electricFence;
    }
};

// Each call as "what library [test side]"; each run and test ends as it is told to.
struct FakeMaker final : check::TestMaker {
    // Every call in the order made; tests compare the whole vector, so an extra, missing or
    // reordered call fails them.
    std::vector<std::string> calls;
    // Filled by runByRunner and makeTest but not by runInProcess, so its length counts only the
    // calls that were handed settings.
    std::vector<check::KindRunner> runnersGiven;
    bool runCompletes = true;
    // The calls of a test, by their name here, whose process ends before the test does.
    std::vector<std::string> endingAbnormally;

    // With empty bytes the recorded call is "in-process " with its trailing space, which is what
    // the search-path test expects.
    check::LibraryOutcome runInProcess(const check::LibraryJob& job, std::FILE*,
                                       std::FILE*) override {
        calls.push_back("in-process " + job.library.bytes);
        return ranTo(job);
    }
    check::LibraryOutcome runByRunner(const check::LibraryJob& job,
                                      const check::IsolatedRunSettings& settings) override {
        calls.push_back("runner " + job.library.bytes);
        runnersGiven.push_back(settings.runner);
        return ranTo(job);
    }
    // The text built here is matched against endingAbnormally as a whole, so a test names one
    // exact call, side included; a call with no side, like the plain guard run, has neither "
    // above" nor " below".
    void makeTest(const check::LibraryJob& job, BlockTest test, std::optional<GuardSide> guard,
                  const check::IsolatedRunSettings& settings,
                  check::LibraryOutcome& outcome) override {
        std::string call = "test " + job.library.bytes + " " + check::blockTestName(test);
        if (guard) call += *guard == GuardSide::Above ? " above" : " below";
        calls.push_back(call);
        runnersGiven.push_back(settings.runner);
        // Each call adds to the outcome of its own test: an abnormal end or one default run, never
        // both. So two guarded sides leave two runs.
        auto& tested = outcome.testOutcome(test);
        if (std::find(endingAbnormally.begin(), endingAbnormally.end(), call) !=
            endingAbnormally.end()) {
            tested.abnormalEnd = check::AbnormalEnd{};
        } else {
            tested.runs.push_back({});
        }
    }

    // A completed run also gives Retention a run of its own when that test was asked for, because
    // retention is read back in the run's child, with no separate call. A run that does not
    // complete gets only an abnormal end, with no runs at all.
    check::LibraryOutcome ranTo(const check::LibraryJob& job) {
        auto outcome = check::LibraryOutcome::of(job.library);
        if (runCompletes) {
            outcome.runs.push_back({});
            if (job.has(BlockTest::Retention)) {
                outcome.testOutcome(BlockTest::Retention).runs.push_back({});
            }
        } else {
            outcome.abnormalEnd = check::AbnormalEnd{};
        }
        return outcome;
    }
};

class LibraryCheckerTest : public testing::Test {
protected:
    // Uses the library text as both path fields. Standard output takes ordinary output, and errors
    // go to the memory stream, so err.text() shows exactly what the checker wrote there.
    check::LibraryOutcome check(const std::string& library, std::vector<BlockTest> tests,
                                bool inProcess = false) {
        check::LibraryJob job;
        job.library = {library, library};
        job.tests = std::move(tests);
        return check::LibraryChecker(lookup, maker, {stdout, err.get(), 0, inProcess}).check(job);
    }

    FakeLookup lookup;
    FakeMaker maker;
    MemoryStream err;
};

const check::LibraryKindFound kI386{LibraryKind::LinuxI386, "ELF 32-bit i386"};
// Has the kind Other: no runner of a known kind exists for it, so the in-process case below must
// still ask the lookup for one.
const check::LibraryKindFound kAArch64{LibraryKind::Other, "ELF 64-bit AArch64"};
const check::LibraryKindFound kWindows{LibraryKind::WindowsX86_64, "PE32+ x86-64"};

// One runner call covers both Run and Retention. The lookup is never asked for a runner, the
// native kind is given without one, and the only test outcome kept, for retention, is checked.
TEST_F(LibraryCheckerTest, NativeLibraryIsRunByTheNativeRunnerWithRetentionInItsChild) {
    const auto outcome = check("/lib/a.so", {BlockTest::Run, BlockTest::Retention});
    EXPECT_EQ(maker.calls, std::vector<std::string>{"runner /lib/a.so"});
    EXPECT_EQ(lookup.runnersMade, 0);
    ASSERT_EQ(maker.runnersGiven.size(), 1U);
    EXPECT_EQ(maker.runnersGiven[0].kind, LibraryKind::LinuxX86_64);
    ASSERT_EQ(outcome.tests.size(), 1U);
    EXPECT_EQ(outcome.tests[0].notChecked, NotChecked::No);
    EXPECT_EQ(err.text(), "");
}

// Both the run and the shuffled test are handed the i386 runner's program, which the lookup made
// only once.
TEST_F(LibraryCheckerTest, AnotherKindIsRunAndTestedByItsOwnRunner) {
    lookup.kind = kI386;
    lookup.runner = check::KindRunner{LibraryKind::LinuxI386, "/runners/i386", {}, {}};
    check("/lib/a.so", {BlockTest::Run, BlockTest::Shuffled});
    EXPECT_EQ(maker.calls,
              (std::vector<std::string>{"runner /lib/a.so", "test /lib/a.so shuffled"}));
    EXPECT_EQ(lookup.runnersMade, 1);
    for (const auto& runner : maker.runnersGiven) EXPECT_EQ(runner.program, "/runners/i386");
}

// The error line is the cannot-load text for the given path, followed by the refusal's reason and
// a newline; no call at all is made to the maker.
TEST_F(LibraryCheckerTest, LibraryNoRunnerTakesIsNotRunAndSaysWhyEvenWhenQuiet) {
    lookup.kind = kWindows;
    lookup.runner.reset();
    lookup.refusal = {"wine is not there", bench::LibraryFailure::Kind::KindNotRunnable, {}};
    const auto outcome = check("/lib/a.dll", {BlockTest::Run, BlockTest::Address});
    EXPECT_TRUE(maker.calls.empty());
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->kind, bench::LibraryFailure::Kind::KindNotRunnable);
    EXPECT_EQ(outcome.failure->reason, "wine is not there");
    EXPECT_EQ(outcome.libraryBytes, "/lib/a.dll");
    EXPECT_EQ(err.text(),
              check::withReason(texts::filled(texts::kLibraryCannotLoad, {"/lib/a.dll"}),
                                "wine is not there") +
                  '\n');
}

// The library is refused before any runner is sought; the reason names the found kind's
// description beside the native one, "ELF 64-bit x86-64".
TEST_F(LibraryCheckerTest, InProcessTakesOnlyTheNativeKindAndMakesNoRunnerForAnother) {
    lookup.kind = kI386;
    const auto outcome = check("/lib/a.so", {BlockTest::Run}, true);
    EXPECT_TRUE(maker.calls.empty());
    EXPECT_EQ(lookup.runnersMade, 0);
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->reason,
              texts::filled(texts::kInProcessOnlyNative, {"ELF 32-bit i386", "ELF 64-bit x86-64"}));
}

// Here the lookup is asked for a runner once, and that runner's refusal is what the outcome
// reports.
TEST_F(LibraryCheckerTest, InProcessLeavesAKindNoRunnerExistsForToTheRunnersRefusal) {
    lookup.kind = kAArch64;
    lookup.runner.reset();
    lookup.refusal = {"no runner for AArch64", bench::LibraryFailure::Kind::FileNotLoaded, {}};
    const auto outcome = check("/lib/a.so", {BlockTest::Run}, true);
    EXPECT_EQ(lookup.runnersMade, 1);
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->reason, "no runner for AArch64");
}

// In process, only the run is made; Address and Guard give no call.
TEST_F(LibraryCheckerTest, InProcessMakesTheRunHereAndNoOtherTest) {
    check("/lib/a.so", {BlockTest::Run, BlockTest::Address, BlockTest::Guard}, true);
    EXPECT_EQ(maker.calls, std::vector<std::string>{"in-process /lib/a.so"});
}

// The standard path is used only for the calls. The outcome still reports the empty name it was
// given, in both fields.
TEST_F(LibraryCheckerTest, NoLibraryNamedRunsTheWindowsLibraryByRunnerUnderTheNameGiven) {
    const auto outcome = check("", {BlockTest::Run, BlockTest::Address});
    EXPECT_EQ(maker.calls, (std::vector<std::string>{"runner /usr/lib/libKIBRANDO.so",
                                                     "test /usr/lib/libKIBRANDO.so address"}));
    EXPECT_EQ(outcome.library, "");
    EXPECT_EQ(outcome.libraryBytes, "");
}

// The bare standard name is run in process with empty bytes, hence "in-process ". The later test
// is then pointed at the file the loader actually loaded.
TEST_F(LibraryCheckerTest, LibraryOnlyOnTheSearchPathIsRunHereAndTestedInTheFileLoaded) {
    lookup.standard = {"libKIBRANDO.so", "libKIBRANDO.so"};
    lookup.loadedAs = "/opt/lib/libKIBRANDO.so";
    check("", {BlockTest::Run, BlockTest::Address});
    EXPECT_EQ(maker.calls,
              (std::vector<std::string>{"in-process ", "test /opt/lib/libKIBRANDO.so address"}));
}

TEST_F(LibraryCheckerTest, BareNameTheLoaderDidNotLoadIsGivenAsItIs) {
    check("libX.so", {BlockTest::Address});
    EXPECT_EQ(maker.calls, std::vector<std::string>{"test libX.so address"});
}

// With no Run asked for, runTested is false and each test is made once, in the order listed.
TEST_F(LibraryCheckerTest, WithoutTheRunNoRunIsMadeAndTheTestsAreMadeInOrder) {
    const auto outcome = check("/lib/a.so", {BlockTest::Shuffled, BlockTest::Address});
    EXPECT_FALSE(outcome.runTested);
    EXPECT_EQ(maker.calls,
              (std::vector<std::string>{"test /lib/a.so shuffled", "test /lib/a.so address"}));
}

// Each side pushes one run through makeTest, so the guard test ends with two runs.
TEST_F(LibraryCheckerTest, GuardIsMadeAboveThenBelowAfterACompletedRun) {
    const auto outcome = check("/lib/a.so", {BlockTest::Run, BlockTest::Guard});
    EXPECT_EQ(maker.calls,
              (std::vector<std::string>{"runner /lib/a.so", "test /lib/a.so guard above",
                                        "test /lib/a.so guard below"}));
    EXPECT_EQ(outcome.tests.at(0).runs.size(), 2U);
}

TEST_F(LibraryCheckerTest, GuardStopsAtTheFirstSideWhoseProcessEnded) {
    maker.endingAbnormally = {"test /lib/a.so guard above"};
    check("/lib/a.so", {BlockTest::Run, BlockTest::Guard});
    EXPECT_EQ(maker.calls,
              (std::vector<std::string>{"runner /lib/a.so", "test /lib/a.so guard above"}));
}

// The plain run pushes a run too, yet only two are expected. So the checker is expected to discard
// the plain run's result before making the sides.
TEST_F(LibraryCheckerTest, GuardWithoutTheRunMakesThePlainRunFirstAndDropsItsResult) {
    const auto outcome = check("/lib/a.so", {BlockTest::Guard});
    EXPECT_EQ(maker.calls,
              (std::vector<std::string>{"test /lib/a.so guard", "test /lib/a.so guard above",
                                        "test /lib/a.so guard below"}));
    // The plain run's result is not the guard's: only the guarded sides' are kept.
    EXPECT_EQ(outcome.tests.at(0).runs.size(), 2U);
}

TEST_F(LibraryCheckerTest, GuardIsNotMadeWhenThePlainRunFirstEnded) {
    maker.endingAbnormally = {"test /lib/a.so guard"};
    check("/lib/a.so", {BlockTest::Guard});
    EXPECT_EQ(maker.calls, std::vector<std::string>{"test /lib/a.so guard"});
}

// Each row changes one condition from a setting where guard would be made, and names the
// NotChecked reason expected for it.
struct GuardNotMadeCase {
    const char* name;
    bool runCompletes;
    bool electricFence;
    bool underWine;
    NotChecked notChecked;
};

// Lets gtest print a failing row by its name rather than by its bytes.
std::ostream& operator<<(std::ostream& stream, const GuardNotMadeCase& given) {
    return stream << given.name;
}

class GuardNotMade : public LibraryCheckerTest,
                     public testing::WithParamInterface<GuardNotMadeCase> {};

// In every row only the run itself is made; guard gives no call and reports why.
TEST_P(GuardNotMade, SaysWhy) {
    const auto& given = GetParam();
    maker.runCompletes = given.runCompletes;
    lookup.electricFence = given.electricFence;
    if (given.underWine) {
        lookup.kind = kWindows;
        // A Windows library under wine: program "wine", with runner.exe as its argument.
        lookup.runner = check::KindRunner{LibraryKind::WindowsX86_64, "wine", {"runner.exe"}, {}};
    }
    const auto outcome = check("/lib/a.so", {BlockTest::Run, BlockTest::Guard});
    EXPECT_EQ(maker.calls, std::vector<std::string>{"runner /lib/a.so"});
    ASSERT_EQ(outcome.tests.size(), 1U);
    EXPECT_EQ(outcome.tests[0].notChecked, given.notChecked);
}

INSTANTIATE_TEST_SUITE_P(LibraryChecker, GuardNotMade,
                         testing::Values(GuardNotMadeCase{"RunDidNotComplete", false, true, false,
                                                          NotChecked::RunDidNotComplete},
                                         GuardNotMadeCase{"NoElectricFence", true, false, false,
                                                          NotChecked::WithoutElectricFence},
                                         GuardNotMadeCase{"UnderWine", true, true, true,
                                                          NotChecked::WindowsHeap}),
                         [](const auto& info) { return std::string(info.param.name); });

// The fixture is shared by both checks, and the counter is not reset between them, so 1 after the
// second check means the first looked for no fence.
TEST_F(LibraryCheckerTest, ElectricFenceIsLookedForOnlyForGuard) {
    check("/lib/a.so", {BlockTest::Run, BlockTest::Retention, BlockTest::Address});
    EXPECT_EQ(lookup.fencesLookedFor, 0);
    check("/lib/a.so", {BlockTest::Run, BlockTest::Guard});
    EXPECT_EQ(lookup.fencesLookedFor, 1);
}

TEST_F(LibraryCheckerTest, RetentionWithARunThatEndedBeforeAnyReadBackIsNotChecked) {
    maker.runCompletes = false;
    const auto outcome = check("/lib/a.so", {BlockTest::Run, BlockTest::Retention});
    ASSERT_EQ(outcome.tests.size(), 1U);
    // Whatever retentionWithTheRun(false) returns, the test only needs it to be a real reason,
    // distinct from No.
    EXPECT_EQ(outcome.tests[0].notChecked, check::retentionWithTheRun(false));
    EXPECT_NE(outcome.tests[0].notChecked, NotChecked::No);
}

// Traced: no runs gives false; one default run gives true; marking that run NotReserved gives
// false; with runTested false the result is true, even with the NotReserved run still there.
TEST(RunCompleted, OnlyAWholeRunCompletes) {
    check::LibraryOutcome outcome;
    EXPECT_FALSE(check::runCompleted(outcome));  // no run came to its end
    outcome.runs.push_back({});
    EXPECT_TRUE(check::runCompleted(outcome));
    outcome.runs.back().outcome = check::TestResult::Outcome::NotReserved;
    EXPECT_FALSE(check::runCompleted(outcome));
    outcome.runTested = false;
    EXPECT_TRUE(check::runCompleted(outcome));  // not made: nothing to complete
}

}  // namespace
