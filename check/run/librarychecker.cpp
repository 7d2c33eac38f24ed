// SPDX-License-Identifier: MIT
#include "check/run/librarychecker.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "blocklib/binding.h"
#include "check/console/output.h"
#include "check/console/testtexts.h"
#include "check/launch/librarykind.h"
#include "check/plan/checkplan.h"
#include "texts/fill.h"
#include "texts/texts.h"
#include "texts/utf8.h"

namespace check {

namespace {

// What wine said, each line under wine's heading and with its controls shown, as a runner's
// messages are.
void writeWineSaid(std::FILE* err, std::string_view said) {
    writeText(err, std::string(texts::kWineOutputHeading) + '\n');
    while (!said.empty()) {
        const size_t end = std::min(said.find('\n'), said.size());
        writeShownText(err, outputLineText(said.substr(0, end)) + '\n');
        said.remove_prefix(std::min(end + 1, said.size()));
    }
}

}  // namespace

LibraryChecker::LibraryChecker(LibraryLookup& lookup, TestMaker& maker,
                               const CheckSettings& settings)
    : lookup_(lookup), maker_(maker), settings_(settings) {}

LibraryOutcome LibraryChecker::check(const LibraryJob& job) {
    const RunnerChoice choice = runnerFor(job.library);
    if (choice.refusal) return refused(job.library, *choice.refusal);
    const IsolatedRunSettings run{settings_.out, settings_.err, settings_.timeoutSeconds, true,
                                  choice.runner};
    auto outcome = checkRun(job, run);
    if (!settings_.inProcess) checkOtherTests(job, run, outcome);
    return outcome;
}

// The runner for the library's kind, made ready; or why none can run it. Only the native kind
// can be loaded into this process.
LibraryChecker::RunnerChoice LibraryChecker::runnerFor(const LibraryPath& library) {
    const auto found = lookup_.otherKind(library);
    if (!found) return {};
    if (settings_.inProcess && found->kind != LibraryKind::Other) {
        return {{},
                RunnerRefusal{
                    texts::filled(texts::kInProcessOnlyNative,
                                  {found->description, libraryKindName(LibraryKind::LinuxX86_64)}),
                    bench::LibraryFailure::Kind::FileNotLoaded,
                    {}}};
    }
    RunnerRefusal refusal;
    auto runner = lookup_.runnerForKind(*found, refusal);
    if (!runner) return {{}, refusal};
    return {std::move(*runner), std::nullopt};
}

LibraryOutcome LibraryChecker::refused(const LibraryPath& library, const RunnerRefusal& refusal) {
    auto outcome = LibraryOutcome::of(library);
    outcome.failure = bench::LibraryFailure{refusal.kind, library.bytes, {}, refusal.reason};
    // Said even when quiet: like a usage error, it is why the status is what it is.
    if (!refusal.wineSaid.empty()) writeWineSaid(settings_.err, refusal.wineSaid);
    writeShownText(settings_.err,
                   withReason(texts::filled(texts::kLibraryCannotLoad, {lineShown(library.shown)}),
                              refusal.reason) +
                       '\n');
    return outcome;
}

// The window's run, with retention on its block when asked for: by the runner of the library's
// kind in a child, or in this process when asked to.
LibraryOutcome LibraryChecker::checkRun(const LibraryJob& job, const IsolatedRunSettings& run) {
    if (!job.has(BlockTest::Run)) {
        auto outcome = LibraryOutcome::of(job.library);
        outcome.runTested = false;
        return outcome;
    }
    if (settings_.inProcess) return maker_.runInProcess(job, settings_.out, settings_.err);
    if (!job.library.bytes.empty()) return maker_.runByRunner(job, run);
    // The runner is given a file: the one the window would load. With none in the folders the
    // window looks in, only the loader's search path is left, which the binding here searches
    // as the window does, and says where it looked.
    auto found = job;
    found.library = lookup_.standardLibrary();
    if (std::filesystem::path(found.library.bytes).has_parent_path()) {
        auto outcome = maker_.runByRunner(found, run);
        outcome.library = job.library.shown;
        outcome.libraryBytes = job.library.bytes;
        return outcome;
    }
    return maker_.runInProcess(job, settings_.out, settings_.err);
}

bool runCompleted(const LibraryOutcome& outcome) {
    if (!outcome.runTested) return true;
    return !outcome.abnormalEnd && !outcome.failure && !outcome.runs.empty() &&
           outcome.runs.back().outcome == TestResult::Outcome::Completed;
}

// Every test the run did not make, each as the plan says.
void LibraryChecker::checkOtherTests(LibraryJob job, const IsolatedRunSettings& run,
                                     LibraryOutcome& outcome) {
    if (job.library.bytes.empty()) job.library = lookup_.standardLibrary();
    // A library found only down the loader's search path was loaded here for the run: each
    // other test's runner is given the file the loader found, which it loads as given.
    if (const std::filesystem::path bare = job.library.bytes; !bare.has_parent_path()) {
        if (const auto found = lookup_.fileLoadedAs(bare); !found.empty()) {
            job.library = {found, texts::shownUtf8(found)};
        }
    }
    const PlanFacts facts{
        .underWine = run.runner.underWine(),
        // Looked for only where guard needs it.
        .electricFence = job.has(BlockTest::Guard) && lookup_.hasElectricFence(run.runner.kind),
        .runCompleted = runCompleted(outcome)};
    for (const auto& planned : planOtherTests(job.tests, facts)) {
        auto& tested = outcome.testOutcome(planned.test);
        switch (planned.making) {
            case Making::WithTheRun:
                tested.notChecked = retentionWithTheRun(!tested.runs.empty() ||
                                                        tested.abnormalEnd || tested.unusable);
                break;
            case Making::OwnChild:
                maker_.makeTest(job, planned.test, std::nullopt, run, outcome);
                break;
            case Making::Guarded:
            case Making::GuardedAfterPlainRun:
                checkGuarded(job, run, planned.making == Making::GuardedAfterPlainRun, outcome);
                break;
            case Making::NotMade:
                tested.notChecked = planned.notChecked;
                break;
        }
    }
}

// The guard test: the run with electric-fence preloaded, guarding each side of the blocks in
// turn, after the plain run in the guard test's name where that was not made, so that a crash
// without the guard is its own.
void LibraryChecker::checkGuarded(const LibraryJob& job, const IsolatedRunSettings& run,
                                  bool plainRunFirst, LibraryOutcome& outcome) {
    if (plainRunFirst) {
        maker_.makeTest(job, BlockTest::Guard, std::nullopt, run, outcome);
        auto& unguarded = outcome.testOutcome(BlockTest::Guard);
        if (unguarded.abnormalEnd || unguarded.unusable) return;
        unguarded.runs.clear();
    }
    for (const auto side : {GuardSide::Above, GuardSide::Below}) {
        maker_.makeTest(job, BlockTest::Guard, side, run, outcome);
        // Where electric-fence gave up on one side, it would on the other as well.
        const auto& guarded = outcome.testOutcome(BlockTest::Guard);
        if (guarded.abnormalEnd || guarded.notChecked != NotChecked::No) break;
    }
}

LibraryPath standardLibrary() {
    for (const auto& candidate : blocklib::Binding::standardCandidates()) {
        std::error_code error;
        if (std::filesystem::exists(candidate, error) || !candidate.has_parent_path()) {
            return {candidate.string(), texts::shownUtf8(candidate.string())};
        }
    }
    return {};
}

std::optional<LibraryKindFound> SystemLookup::otherKind(const LibraryPath& library) {
    if (auto found = otherKindOfFile(library.bytes)) return found;
    // A regular file that is neither ELF nor PE, such as a text file, is not handed to the
    // loader, whose words for it ("file too short", "invalid ELF header") would not say what it
    // is. What cannot be read, or is no regular file, the loader still says.
    std::error_code error;
    if (library.bytes.empty() || !std::filesystem::is_regular_file(library.bytes, error)) return {};
    auto found = libraryKindOfFile(library.bytes);
    if (found.description != texts::kKindNeitherElfNorPe) return {};
    return found;
}

std::optional<KindRunner> SystemLookup::runnerForKind(const LibraryKindFound& found,
                                                      RunnerRefusal& refusal) {
    return check::runnerForKind(found, refusal);
}

LibraryPath SystemLookup::standardLibrary() {
    return check::standardLibrary();
}

std::string SystemLookup::fileLoadedAs(const std::string& bareName) {
    return blocklib::Binding::fileLoadedAs(bareName).string();
}

bool SystemLookup::hasElectricFence(LibraryKind kind) {
    return !electricFence(kind).empty();
}

LibraryOutcome ChildTestMaker::runInProcess(const LibraryJob& job, std::FILE* out, std::FILE* err) {
    return checkRunInProcess(job, out, err);
}

LibraryOutcome ChildTestMaker::runByRunner(const LibraryJob& job,
                                           const IsolatedRunSettings& settings) {
    return checkRunByRunner(job, settings);
}

void ChildTestMaker::makeTest(const LibraryJob& job, BlockTest test, std::optional<GuardSide> guard,
                              const IsolatedRunSettings& settings, LibraryOutcome& outcome) {
    checkTestIsolated(job, test, guard, settings, outcome);
}

LibraryOutcome checkLibrary(const LibraryJob& job, const CheckSettings& settings) {
    SystemLookup lookup;
    ChildTestMaker maker;
    return LibraryChecker(lookup, maker, settings).check(job);
}

}  // namespace check
