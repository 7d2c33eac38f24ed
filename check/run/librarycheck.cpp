// SPDX-License-Identifier: MIT
#include "check/run/librarycheck.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>

#include "blocklib/binding.h"
#include "check/console/output.h"
#include "check/console/testtexts.h"
#include "texts/fill.h"
#include "texts/texts.h"
#include "texts/utf8.h"

namespace check {

namespace {

// An empty byte path means no file was named, so the binding is given the standard candidates to
// search as the window does; otherwise it loads exactly the bytes given.
std::unique_ptr<RunnerLibrary> bindingFor(const LibraryPath& library) {
    if (library.bytes.empty()) {
        return std::make_unique<RunnerLibrary>(blocklib::Binding::standardCandidates());
    }
    return std::make_unique<RunnerLibrary>(library.bytes);
}

}  // namespace

// A linear search over the job's tests, so a test listed twice still answers true once.
bool LibraryJob::has(BlockTest test) const {
    return std::find(tests.begin(), tests.end(), test) != tests.end();
}

LibraryOutcome LibraryOutcome::of(const LibraryPath& library) {
    LibraryOutcome outcome;
    outcome.library = library.shown;
    outcome.libraryBytes = library.bytes;
    return outcome;
}

// Finds the test's entry or appends a fresh one. The returned reference points into the tests
// vector, so it must not be held across another call that may append.
TestOutcome& LibraryOutcome::testOutcome(BlockTest test) {
    for (auto& found : tests) {
        if (found.test == test) return found;
    }
    tests.push_back({});
    tests.back().test = test;
    return tests.back();
}

void takeTestRecord(LibraryOutcome& outcome, const records::Record& record, std::FILE* err,
                    bool showReports) {
    // Failures are only written out, never stored: the test's result record carries its counts.
    if (const auto* failure = std::get_if<records::Failure>(&record)) {
        if (showReports)
            writeShownText(err, testFailureText(failure->test, failure->failure) + '\n');
    } else if (const auto* aliases = std::get_if<records::Aliases>(&record)) {
        outcome.testOutcome(aliases->test).aliases = *aliases;
    } else if (const auto* memory = std::get_if<records::Memory>(&record)) {
        outcome.testOutcome(memory->test).memory = *memory;
    } else if (const auto* result = std::get_if<records::Result>(&record)) {
        TestOutcome& test = outcome.testOutcome(result->test);
        // Each finished run is appended, and clears the started flag so that a later Unusable does
        // not fall on this test.
        test.runs.push_back(*result);
        test.inProgress = false;
    } else if (const auto* unusable = std::get_if<records::Unusable>(&record)) {
        // Unusable lands on every test that was started without its result, or that has no run
        // yet. A test with one finished run that is not in progress keeps no unusable, and every
        // test is left not in progress.
        for (auto& test : outcome.tests) {
            if (test.inProgress || test.runs.empty()) test.unusable = *unusable;
            test.inProgress = false;
        }
    } else if (const auto* started = std::get_if<records::Started>(&record)) {
        outcome.testOutcome(started->test).inProgress = true;
    } else if (const auto* entries = std::get_if<records::Entries>(&record)) {
        // A later Entries record replaces an earlier one.
        outcome.entries = *entries;
    }
}

LibraryOutcome checkRunInProcess(const LibraryJob& job, std::FILE* out, std::FILE* err) {
    LibraryOutcome outcome = LibraryOutcome::of(job.library);
    RunnerOptions options;
    // The run always comes first in the runner's list, and retention is only added after it
    // because it works on the run's block. Other tests are not made here.
    options.tests = {BlockTest::Run};
    if (job.has(BlockTest::Retention)) options.tests.push_back(BlockTest::Retention);
    options.settings = {job.size, job.seed};
    options.repeat = job.repeat;
    options.maxReports = job.view.maxReports;
    RecordedRun recorded(job, out, err);
    // The binding is made after the recorder, and each record goes through recorded.take, so the
    // in-process run is told exactly as a child's would be.
    const auto library = bindingFor(job.library);
    makeBlockTests(options, *library,
                   [&](const records::Record& record) { recorded.take(record, outcome); });
    // Read only after the run, since the file is known once the binding has loaded it.
    outcome.loadedFile = texts::shownUtf8(library->loadedFile().string());
    // Both streams are flushed before returning, so the run's log is out before the caller writes
    // anything else.
    flushStream(out);
    flushStream(err);
    return outcome;
}

std::string notReservedText(int32_t size) {
    return texts::filled(texts::kNotReservedBytes, {std::to_string(size)});
}

namespace {

// A run told from records is shown straight on this program's streams, beside its reports.
ConsoleView::Settings wholeLines(ConsoleView::Settings settings) {
    settings.wholeLogLines = true;
    return settings;
}

}  // namespace

RecordedRun::RecordedRun(const LibraryJob& job, std::FILE* out, std::FILE* err)
    : job_(job), err_(err), console_(out, err, wholeLines(job.view)) {}

void RecordedRun::take(const records::Record& record, LibraryOutcome& outcome) {
    using bench::BenchmarkRun;
    // Only the window's run's records are handled here. Any other test's record, or an Unusable
    // that does not belong to the run, falls through to takeTestRecord.
    if (const auto* started = std::get_if<records::Started>(&record);
        started != nullptr && started->test == BlockTest::Run) {
        // Each Started of the run resets the counters of the run before, while runsStarted_ keeps
        // counting so that run() gives the zero-based index.
        ++runsStarted_;
        runStartedAt_ = std::chrono::steady_clock::now();
        inRun_ = true;
        reservedLogged_ = false;
        refused_ = 0;
        differing_ = 0;
        BenchmarkRun::logStarted(console_);
    } else if (const auto* reserved = std::get_if<records::Reserved>(&record);
               reserved != nullptr && reserved->test == BlockTest::Run) {
        logReservedOnce();
    } else if (const auto* failure = std::get_if<records::Failure>(&record);
               failure != nullptr && failure->test == BlockTest::Run) {
        const BlockFailure& found = failure->failure;
        logReservedOnce();
        // The two counts are kept apart so that the reported failures can be subtracted from the
        // runner's total at the end.
        if (found.kind == BlockFailure::Kind::StoreRefused) {
            ++refused_;
            console_.storeRefused(found.index, found.written, found.read);
        } else {
            ++differing_;
            console_.byteDiffers(found.index, found.written, found.read);
        }
    } else if (const auto* result = std::get_if<records::Result>(&record);
               result != nullptr && result->test == BlockTest::Run) {
        // The run's last progress point, which the bar shows before the end of the log.
        if (result->outcome == TestResult::Outcome::Completed) {
            // Called while inRun_ is still true, since showProgressAt shows nothing outside a run.
            showProgressAt({bench::Entry::GetData, job_.size});
        }
        inRun_ = false;
        if (result->outcome == TestResult::Outcome::Completed) {
            logReservedOnce();
            BenchmarkRun::logFinished(console_, result->refusedStores, result->differingBytes);
            // The runner sent the first failures one by one; the rest it counted.
            console_.countUnreported(result->failures - refused_ - differing_);
            console_.finish();
        } else {
            BenchmarkRun::logNotReserved(console_);
            console_.finish();
            if (job_.view.showReports) writeShownText(err_, notReservedText(job_.size) + '\n');
        }
        outcome.runs.push_back(*result);
    } else if (const auto* unusable = std::get_if<records::Unusable>(&record);
               unusable != nullptr && (inRun_ || (runsStarted_ == 0 && outcome.tests.empty()))) {
        libraryUnusable(*unusable, outcome);
    } else {
        takeTestRecord(outcome, record, err_, job_.view.showReports);
    }
}

void RecordedRun::libraryUnusable(const records::Unusable& unusable, LibraryOutcome& outcome) {
    using bench::BenchmarkRun;
    using Kind = records::Unusable::Kind;
    // The run shows its start before its first call, which is where a library that cannot be
    // loaded or called is found out.
    if (!inRun_) BenchmarkRun::logStarted(console_);
    inRun_ = false;
    // Starts as Exception, and only the loading and convention cases below change its kind.
    bench::LibraryFailure failure{bench::LibraryFailure::Kind::Exception, unusable.file,
                                  unusable.entry, unusable.reason};
    std::string message;
    switch (unusable.kind) {
        case Kind::FileNotLoaded:
        case Kind::EntryNotFound: {
            const bool file = unusable.kind == Kind::FileNotLoaded;
            failure.kind = file ? bench::LibraryFailure::Kind::FileNotLoaded
                                : bench::LibraryFailure::Kind::EntryNotFound;
            // The loader's reason is one line, but for the names it quotes.
            message = texts::utf8FromUtf16(BenchmarkRun::bindingErrorMessage(blocklib::BindingError(
                file ? blocklib::BindingError::Missing::File
                     : blocklib::BindingError::Missing::Entry,
                lineShown(unusable.file), lineShown(unusable.entry), lineShown(unusable.reason))));
            break;
        }
        case Kind::Exception:
            // An exception inside CharAlocc means that no block was reserved yet, so the reserved
            // line is not logged for it.
            if (unusable.entry != bench::entryName(bench::Entry::CharAlocc)) logReservedOnce();
            message = texts::utf8FromUtf16(BenchmarkRun::libraryExceptionMessage(
                lineShown(unusable.file), unusable.reason.c_str()));
            break;
        case Kind::UnknownConvention:
            failure.kind = bench::LibraryFailure::Kind::UnknownConvention;
            message = unknownConventionText(unusable);
            break;
    }
    console_.showMessage(message);
    console_.finish();
    outcome.failure = failure;
}

void RecordedRun::endedAt(const bench::CallTrace::Call& call) {
    // Clearing inRun_ makes a second call, or a call after the run's result, do nothing.
    if (!inRun_) return;
    inRun_ = false;
    // Past CharAlocc, the block was reserved and the filling had begun.
    if (call.entry != bench::Entry::None && call.entry != bench::Entry::CharAlocc) {
        logReservedOnce();
    }
    console_.finish();
}

void RecordedRun::logReservedOnce() {
    // The flag is reset at each run's Started, so the line is logged once per run.
    if (reservedLogged_) return;
    reservedLogged_ = true;
    bench::BenchmarkRun::logReserved(console_, job_.size);
}

void RecordedRun::showProgressAt(const bench::CallTrace::Call& call) {
    // Only the store and read loops carry an index as their argument. Other calls do not move the
    // bar.
    if (!inRun_ || (call.entry != bench::Entry::LetData && call.entry != bench::Entry::GetData)) {
        return;
    }
    logReservedOnce();
    // The runner's loop has no progress points of its own: the bar moves as it would at the
    // last point the run has passed.
    const int32_t stepLength = job_.size / bench::BenchmarkRun::ProgressSteps;
    // A block smaller than ProgressSteps gives a step length of 0, which shows no bar and avoids a
    // modulo by zero.
    if (stepLength <= 0) return;
    // Rounds down to the last whole step. With a step length of 100 and an argument of 357, passed
    // is 300.
    const int32_t passed = call.argument - call.argument % stepLength;
    // progressAt may return nothing for a point, in which case the bar is left as it is.
    if (const auto progress = bench::BenchmarkRun::progressAt(passed, job_.size)) {
        console_.showProgress(*progress);
    }
}

}  // namespace check
