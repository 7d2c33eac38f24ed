// SPDX-License-Identifier: MIT
#include "librarycheck.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>

#include "binding.h"
#include "checkreport.h"
#include "fill.h"
#include "texts.h"
#include "utf8.h"
#include "wirenames.h"

namespace check {

namespace {

using Outcome = bench::RunSummary::Outcome;

// Passes everything on to the console, and counts the failures where a watcher can see them
// should the library end the process before the run does.
class WatchedView : public bench::RunView {
public:
    // The console and the board are held by reference, so both must outlive the view; in
    // checkLibrary both belong to the same call that builds it.
    WatchedView(ConsoleView& console, RunBoard& watch) : console_(console), watch_(watch) {}

    // Where the indices whose store was refused are kept, when retention is to read them back.
    void keepRefusedIn(IndexSet* refused) { refused_ = refused; }

    std::u16string logText() const override { return console_.logText(); }
    void setLogText(const std::u16string& text) override { console_.setLogText(text); }
    // The step is stored on the board before the console is asked to draw it, so a watcher already
    // has it even if drawing is where the process ends.
    void showProgress(const bench::Progress& progress) override {
        watch_.progressStep.store(progress.step, std::memory_order_relaxed);
        console_.showProgress(progress);
    }
    void showMessage(const std::u16string& text) override { console_.showMessage(text); }
    // The store is counted, then its index is kept only when keepRefusedIn was given a set, then
    // it is shown.
    void storeRefused(int32_t index, uint8_t written, uint8_t readBack) override {
        watch_.refusedStores.fetch_add(1, std::memory_order_relaxed);
        if (refused_ != nullptr) refused_->add(index);
        console_.storeRefused(index, written, readBack);
    }
    // Differing bytes are counted and shown, but unlike refused stores their indices are never
    // kept.
    void byteDiffers(int32_t index, uint8_t written, uint8_t readBack) override {
        watch_.differingBytes.fetch_add(1, std::memory_order_relaxed);
        console_.byteDiffers(index, written, readBack);
    }

private:
    ConsoleView& console_;
    RunBoard& watch_;
    // Null while retention is off; otherwise it points at the current run's set, which
    // checkLibrary replaces before each run.
    IndexSet* refused_ = nullptr;
};

// Reads back the block of the run just made, as the retention test, and sends its records.
void retainAfterRun(BlockTester& tester, RecordSink& sink, const RecordSink::Send& send,
                    int32_t run) {
    // Started goes out before the sink starts the run, so a reader of the records sees the test
    // begin even if the read-back ends the process.
    send(records::Started{BlockTest::Retention, run});
    sink.startRun(BlockTest::Retention, run);
    try {
        // The run's number counts from 1 here, since checkLibrary passes number + 1.
        sendResultRecords(send, BlockTest::Retention, run, tester.run(BlockTest::Retention, sink));
    } catch (const std::exception& error) {
        // An exception during read-back is sent as the library being unusable in GetData, with an
        // empty file, and is not rethrown, so checkLibrary goes on with its next run.
        send(records::Unusable{records::Unusable::Kind::Exception, {}, "GetData", error.what()});
    } catch (...) {
        // Anything not derived from std::exception is reported the same way, with a fixed reason.
        send(records::Unusable{
            records::Unusable::Kind::Exception, {}, "GetData", "unknown exception"});
    }
}

// An empty path means no library was named, so the binding is given the standard candidates;
// otherwise exactly that file is bound through the GivenFile tag.
std::unique_ptr<blocklib::Binding> bindingFor(const LibraryPath& library) {
    if (library.bytes.empty()) {
        return std::make_unique<blocklib::Binding>(blocklib::Binding::standardCandidates());
    }
    return std::make_unique<blocklib::Binding>(blocklib::Binding::GivenFile{}, library.bytes);
}

// One run as a flat JSON object; decodeRun reads back the same member names, so a name changed
// here must change there too.
nlohmann::json encodeRun(const RunMeasure& run) {
    const auto& summary = run.summary;
    nlohmann::json object{
        {"outcome", nameOf(kOutcomeNames, summary.outcome)},
        {"refused", summary.refusedStores},
        {"differing", summary.differingBytes},
        {"indices", summary.indicesRun},
        {"elapsed", run.elapsedNanoseconds},
    };
    // The failure member is written only when the run has a failure, and each of its texts goes
    // through shownUtf8 first.
    if (summary.failure) {
        object["failure"] = {
            {"kind", nameOf(kLibraryFailureNames, summary.failure->kind)},
            {"file", texts::shownUtf8(summary.failure->file)},
            {"entry", texts::shownUtf8(summary.failure->entry)},
            {"reason", texts::shownUtf8(summary.failure->reason)},
        };
    }
    return object;
}

// A member that is missing counts as 0 or empty; one of another type makes the line no run.
std::optional<RunMeasure> decodeRun(const nlohmann::json& object) {
    // decodeOutcomeLine catches the type_error that value() throws for a member of another type;
    // an outcome name that is missing or unknown also yields no run.
    const auto outcome = valueOf(kOutcomeNames, object.value("outcome", std::string()));
    if (!outcome) return std::nullopt;
    RunMeasure run;
    run.summary.outcome = *outcome;
    run.summary.refusedStores = object.value("refused", int64_t{0});
    run.summary.differingBytes = object.value("differing", int64_t{0});
    run.summary.indicesRun = object.value("indices", int64_t{0});
    run.elapsedNanoseconds = object.value("elapsed", int64_t{0});
    // A failure member whose kind is unknown rejects the whole run, not only the failure.
    if (object.contains("failure")) {
        const nlohmann::json& failure = object.at("failure");
        const auto kind = valueOf(kLibraryFailureNames, failure.value("kind", std::string()));
        if (!kind) return std::nullopt;
        run.summary.failure = bench::LibraryFailure{*kind, failure.value("file", std::string()),
                                                    failure.value("entry", std::string()),
                                                    failure.value("reason", std::string())};
    }
    return run;
}

// Indent -1 keeps the object on one line, with newlines inside strings escaped. Invalid UTF-8 is
// replaced rather than thrown, so a library's bytes cannot break the one-object-per-line format.
std::string lineOf(const nlohmann::json& object) {
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
}

}  // namespace

// True when the test appears anywhere in the job's list; its position there does not matter.
bool LibraryJob::has(BlockTest test) const {
    return std::find(tests.begin(), tests.end(), test) != tests.end();
}

// Keeps both the shown name and the raw bytes of the path; runs and tests start empty.
LibraryOutcome LibraryOutcome::of(const LibraryPath& library) {
    LibraryOutcome outcome;
    outcome.library = library.shown;
    outcome.libraryBytes = library.bytes;
    return outcome;
}

// Returns the test's entry or appends a new one, so each test has one entry as long as entries are
// made only here. A returned reference can be invalidated by the next append.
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
    // Failures are only written to err when reports are shown; nothing of them is kept in the
    // outcome.
    if (const auto* failure = std::get_if<records::Failure>(&record)) {
        if (showReports)
            writeShownText(err, testFailureText(failure->test, failure->failure) + '\n');
    } else if (const auto* aliases = std::get_if<records::Aliases>(&record)) {
        outcome.testOutcome(aliases->test).aliases = *aliases;
    } else if (const auto* result = std::get_if<records::Result>(&record)) {
        TestOutcome& test = outcome.testOutcome(result->test);
        test.runs.push_back(*result);
        test.inProgress = false;
    } else if (const auto* unusable = std::get_if<records::Unusable>(&record)) {
        // An Unusable record names no test, so it goes to every test that was in progress or had
        // no run yet, and closes them all. Example: if Retention started with no result and
        // Address already holds a run, only Retention gets the record.
        for (auto& test : outcome.tests) {
            if (test.inProgress || test.runs.empty()) test.unusable = *unusable;
            test.inProgress = false;
        }
    } else if (const auto* started = std::get_if<records::Started>(&record)) {
        // Started, like Aliases, can create the test's entry, so entries keep the order in which
        // their first record came.
        outcome.testOutcome(started->test).inProgress = true;
    } else if (const auto* entries = std::get_if<records::Entries>(&record)) {
        outcome.entries = *entries;
    }
}

// Runs the library up to job.repeat times in this process and stops after the first run that does
// not complete. With recordMade empty, test records are folded into the returned outcome;
// otherwise they go to recordMade and the outcome's tests stay empty.
LibraryOutcome checkLibrary(const LibraryJob& job, std::FILE* out, std::FILE* err, RunBoard& watch,
                            const std::function<void(const RunMeasure&)>& runEnded,
                            const RecordSink::Send& recordMade) {
    LibraryOutcome outcome = LibraryOutcome::of(job.library);
    const auto library = bindingFor(job.library);
    // Loading first keeps a library that fails while it loads apart from one that fails in
    // CharAlocc. A failure to load is left for the run to report, as the window does.
    try {
        library->ensureLoaded();
    } catch (const blocklib::BindingError&) {
    }
    ConsoleView console(out, err, job.view);
    WatchedView view(console, watch);
    bench::BenchmarkRun run(view, *library, {.blockSize = job.size, .seed = job.seed});
    const bool retention = job.has(BlockTest::Retention);
    // The tester is built even when retention is not asked for, but it is used only when it is.
    BlockTester tester(*library, {job.size, job.seed});
    // The fallback lambda refers to outcome and err, which belong to this call, so send must not
    // be kept beyond it.
    const RecordSink::Send send = recordMade ? recordMade : [&](const records::Record& record) {
        takeTestRecord(outcome, record, err, job.view.showReports);
    };
    // A single sink serves every repeat, limited to maxReports.
    RecordSink retentionSink(send, job.view.maxReports);
    for (int32_t number = 0; number < job.repeat; ++number) {
        // The board is reset so its counters cover this run alone; number counts from 0 here,
        // while retention's run number is number + 1.
        watch.run.store(number, std::memory_order_relaxed);
        watch.refusedStores.store(0, std::memory_order_relaxed);
        watch.differingBytes.store(0, std::memory_order_relaxed);
        // The byte source is taken before the run uses it, so the tester reads back against the
        // same bytes the run stored.
        const bench::TestByteSource testBytesBefore = run.testBytes();
        // One slot for each index from 0 to job.size inclusive, widened so that INT32_MAX + 1
        // cannot overflow. The set is fresh each run because the previous one was moved into the
        // tester.
        IndexSet refused(int64_t{job.size} + 1);
        view.keepRefusedIn(retention ? &refused : nullptr);
        const auto started = std::chrono::steady_clock::now();
        // The timing covers run.start() alone; finishing the console and retention fall outside
        // it.
        RunMeasure measure{run.start(), 0};
        measure.elapsedNanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::steady_clock::now() - started)
                                         .count();

        // The console is finished before retention begins, so the run's lines end before
        // retention's records.
        console.finish();
        if (retention && measure.summary.outcome == Outcome::Completed) {
            // Right after the run, on its block: what the run stored must still be there.
            tester.takeRun(testBytesBefore, std::move(refused));
            retainAfterRun(tester, retentionSink, send, number + 1);
        }
        if (measure.summary.outcome == Outcome::NotReserved && job.view.showReports) {
            writeShownText(err, notReservedText(job.size) + '\n');
        }
        // goOn is read before measure is moved away; any outcome but Completed stops the repeats,
        // so the last entry in runs is the first run that did not complete.
        const bool goOn = measure.summary.outcome == Outcome::Completed;
        if (runEnded) runEnded(measure);
        outcome.runs.push_back(std::move(measure));
        if (!goOn) break;
    }
    // This is read after every run, so it names the file the binding ended up loading.
    outcome.loadedFile = texts::shownUtf8(library->loadedFile().string());
    // Flushing both streams lets firstWriteError see a failed flush before the outcome is
    // reported.
    flushStream(out);
    flushStream(err);
    return outcome;
}

// The size goes in as decimal text; for example, 4096 fills the placeholder with "4096".
std::string notReservedText(int32_t size) {
    return texts::filled(texts::kNotReservedBytes, {std::to_string(size)});
}

namespace {

// A run told from records is shown straight on this program's streams, beside its reports.
ConsoleView::Settings wholeLines(ConsoleView::Settings settings) {
    // Only wholeLogLines changes; every other setting of the job's view is kept.
    settings.wholeLogLines = true;
    return settings;
}

}  // namespace

RecordedRun::RecordedRun(const LibraryJob& job, std::FILE* out, std::FILE* err)
    : job_(job), err_(err), console_(out, err, wholeLines(job.view)) {}

// Records of the Run test drive the console directly. Unusable counts as the library failing only
// during a run or before anything began, and everything else falls to takeTestRecord.
void RecordedRun::take(const records::Record& record, LibraryOutcome& outcome) {
    using bench::BenchmarkRun;
    if (const auto* started = std::get_if<records::Started>(&record);
        started != nullptr && started->test == BlockTest::Run) {
        // Each Started of the Run test resets the per-run tallies that the Result later sets
        // against the runner's total.
        ++runsStarted_;
        inRun_ = true;
        reservedLogged_ = false;
        refused_ = 0;
        differing_ = 0;
        BenchmarkRun::logStarted(console_);
    } else if (const auto* failure = std::get_if<records::Failure>(&record);
               failure != nullptr && failure->test == BlockTest::Run) {
        const BlockFailure& found = failure->failure;
        // A failure proves the block was reserved, so that line is logged first, once per run.
        logReservedOnce();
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
            // This must come before inRun_ is cleared, because showProgressAt ignores calls made
            // outside a run.
            showProgressAt({bench::Entry::GetData, job_.size});
        }
        inRun_ = false;
        RunMeasure measure;
        measure.summary.refusedStores = result->refusedStores;
        measure.summary.differingBytes = result->differingBytes;
        measure.summary.indicesRun = result->indices;
        measure.elapsedNanoseconds = result->nanoseconds;
        if (result->outcome == TestResult::Outcome::Completed) {
            measure.summary.outcome = Outcome::Completed;
            logReservedOnce();
            BenchmarkRun::logFinished(console_, result->refusedStores, result->differingBytes);
            // The runner sent the first failures one by one; the rest it counted.
            console_.countUnreported(result->failures - refused_ - differing_);
            console_.finish();
        } else {
            // Any outcome other than Completed is shown as a block that was not reserved.
            measure.summary.outcome = Outcome::NotReserved;
            BenchmarkRun::logNotReserved(console_);
            console_.finish();
            if (job_.view.showReports) writeShownText(err_, notReservedText(job_.size) + '\n');
        }
        outcome.runs.push_back(measure);
    } else if (const auto* unusable = std::get_if<records::Unusable>(&record);
               unusable != nullptr && (inRun_ || (runsStarted_ == 0 && outcome.tests.empty()))) {
        libraryUnusable(*unusable, outcome);
    } else {
        takeTestRecord(outcome, record, err_, job_.view.showReports);
    }
}

// Turns an Unusable record into a LibraryFailed run: a message goes to the console, and the
// failure is kept in the measure.
void RecordedRun::libraryUnusable(const records::Unusable& unusable, LibraryOutcome& outcome) {
    using bench::BenchmarkRun;
    using Kind = records::Unusable::Kind;
    // The run shows its start before its first call, which is where a library that cannot be
    // loaded or called is found out.
    if (!inRun_) BenchmarkRun::logStarted(console_);
    inRun_ = false;
    RunMeasure measure;
    measure.summary.outcome = Outcome::LibraryFailed;
    // Exception is the default kind; the switch changes it for a missing file, a missing entry or
    // an unknown convention.
    bench::LibraryFailure failure{bench::LibraryFailure::Kind::Exception, unusable.file,
                                  unusable.entry, unusable.reason};
    std::string message;
    switch (unusable.kind) {
        case Kind::FileNotLoaded:
        case Kind::EntryNotFound: {
            const bool file = unusable.kind == Kind::FileNotLoaded;
            failure.kind = file ? bench::LibraryFailure::Kind::FileNotLoaded
                                : bench::LibraryFailure::Kind::EntryNotFound;
            // The binding error is rebuilt from the record so that its message comes from the same
            // function a live BindingError would use.
            message = texts::utf8FromUtf16(BenchmarkRun::bindingErrorMessage(
                blocklib::BindingError(file ? blocklib::BindingError::Missing::File
                                            : blocklib::BindingError::Missing::Entry,
                                       unusable.file, unusable.entry, unusable.reason)));
            break;
        }
        case Kind::Exception:
            // An exception in any entry but CharAlocc came after the block was reserved, so the
            // reservation is logged before the message.
            if (unusable.entry != bench::entryName(bench::Entry::CharAlocc)) logReservedOnce();
            message = texts::utf8FromUtf16(
                BenchmarkRun::libraryExceptionMessage(unusable.file, unusable.reason.c_str()));
            break;
        case Kind::UnknownConvention:
            failure.kind = bench::LibraryFailure::Kind::UnknownConvention;
            message = unknownConventionText(unusable);
            break;
    }
    console_.showMessage(message);
    console_.finish();
    measure.summary.failure = failure;
    outcome.runs.push_back(measure);
}

// Closes a run at its last traced call; outside a run it does nothing, so a second call after a
// Result is harmless.
void RecordedRun::endedAt(const bench::CallTrace::Call& call) {
    if (!inRun_) return;
    inRun_ = false;
    // Past CharAlocc, the block was reserved and the filling had begun.
    if (call.entry != bench::Entry::None && call.entry != bench::Entry::CharAlocc) {
        logReservedOnce();
    }
    console_.finish();
}

// Keeps the reserved line to one per run; each Started of the Run test clears the flag.
void RecordedRun::logReservedOnce() {
    if (reservedLogged_) return;
    reservedLogged_ = true;
    bench::BenchmarkRun::logReserved(console_, job_.size);
}

void RecordedRun::showProgressAt(const bench::CallTrace::Call& call) {
    // Only LetData and GetData calls carry an index into the block; other calls move no bar.
    if (!inRun_ || (call.entry != bench::Entry::LetData && call.entry != bench::Entry::GetData)) {
        return;
    }
    logReservedOnce();
    // The runner's loop has no progress points of its own: the bar moves as it would at the
    // last point the run has passed.
    const int32_t stepLength = job_.size / bench::BenchmarkRun::ProgressSteps;
    // A size smaller than ProgressSteps gives a step length of 0 by integer division, and
    // returning here avoids a modulo by zero.
    if (stepLength <= 0) return;
    const int32_t passed = call.argument - call.argument % stepLength;
    // When progressAt gives no point for that index, the bar stays where it was.
    if (const auto progress = bench::BenchmarkRun::progressAt(passed, job_.size)) {
        console_.showProgress(*progress);
    }
}

// This is the line format that decodeOutcomeLine reads back.
std::string encodeRunLine(const RunMeasure& run) {
    return lineOf(encodeRun(run));
}

// The outcome's last line; its loaded_file member is what makes decodeOutcomeLine report the
// outcome finished.
std::string encodeEndLine(const LibraryOutcome& outcome) {
    return lineOf({{"loaded_file", outcome.loadedFile}});
}

// Returns true only for the end line. Test records go to testRecord, other JSON objects add a run,
// and anything unreadable is dropped.
bool decodeOutcomeLine(std::string_view line, DecodedOutcome& decoded,
                       const RecordSink::Send& testRecord) {
    // Only one trailing line feed is removed.
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (const auto record = records::decode(line)) {
        testRecord(*record);
        return false;
    }
    // A line cut short by the end of the process is no line.
    const auto object = nlohmann::json::parse(line, nullptr, false);
    if (!object.is_object()) return false;
    try {
        if (object.contains("loaded_file")) {
            // A loaded_file that is not a string throws here and leaves finished false.
            decoded.outcome.loadedFile = object.at("loaded_file").get<std::string>();
            decoded.finished = true;
            return true;
        }
        if (auto run = decodeRun(object)) decoded.outcome.runs.push_back(std::move(*run));
    } catch (const nlohmann::json::exception&) {
    }
    return false;
}

}  // namespace check
