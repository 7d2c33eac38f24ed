// SPDX-License-Identifier: MIT
#include "bench/benchmarkrun.h"

#include <cfloat>
#include <cmath>

#include "texts/fill.h"
#include "texts/u16texts.h"
#include "texts/utf16.h"

namespace bench {

namespace {

// These are the separators put before each log message: the two "Blank" ones leave an empty line
// first, and the "Tab" ones indent the message.
constexpr std::u16string_view kBlankLine = u"\r\n\r\n";
constexpr std::u16string_view kBlankLineTab = u"\r\n\r\n\t";
constexpr std::u16string_view kLineBreakTab = u"\r\n\t";

// The whole number nearest to value (0 <= value < 2^52), a tie going to the even one, as
// std::nearbyint rounds in the default mode. Once 2^52 is added the sum keeps no bits below its
// units, so the addition itself rounds value, and taking 2^52 away again is exact. It spares
// harnox-check the maths library, which it would otherwise load at every start for this one call.
// Where doubles are evaluated wider than they are stored (x87), the sum would keep those bits,
// and the library's call stays.
double nearestWhole(double value) {
#if FLT_EVAL_METHOD == 0
    // For example, 2.5 + 2^52 lies halfway between two doubles and goes to the even one, 2^52 + 2,
    // which gives 2. Likewise 3.5 gives 4.
    constexpr double kUnitsOnly = 0x1p52;
    return value + kUnitsOnly - kUnitsOnly;
#else
    return std::nearbyint(value);
#endif
}

// Maps the part of the binding that was missing onto the kind of failure that the summary records.
LibraryFailure::Kind failureKindOf(blocklib::BindingError::Missing missing) {
    switch (missing) {
        case blocklib::BindingError::Missing::File:
            return LibraryFailure::Kind::FileNotLoaded;
        case blocklib::BindingError::Missing::Entry:
            return LibraryFailure::Kind::EntryNotFound;
        case blocklib::BindingError::Missing::Convention:
            return LibraryFailure::Kind::UnknownConvention;
    }
    // Reached only if missing holds a value outside the three listed ones.
    return LibraryFailure::Kind::EntryNotFound;
}

}  // namespace

using namespace u16texts;
using texts::decimal;
using texts::fromUtf8;

// Without a seed, testBytes_ keeps the value it was given at construction.
BenchmarkRun::BenchmarkRun(RunView& view, blocklib::BlockLibrary& library, RunSettings settings)
    : view_(view), library_(library), requestedSize_(settings.blockSize) {
    if (settings.seed) testBytes_ = TestByteSource(*settings.seed);
}

// Resets the summary on each call, then turns every exception from the run into a LibraryFailed
// outcome plus a message for the view. The summary is returned in every case.
RunSummary BenchmarkRun::start() {
    summary_ = RunSummary{};
    try {
        run();
    } catch (const blocklib::BindingError& error) {
        summary_.outcome = RunSummary::Outcome::LibraryFailed;
        summary_.failure = {failureKindOf(error.missing()), error.file(), error.entry(),
                            error.reason()};
        view_.showMessage(bindingErrorMessage(error));
    } catch (const std::exception& error) {
        // A library built in C++ may let an exception out of an entry. It ends the run, not
        // the program.
        exceptionFromLibrary(error.what());
    } catch (...) {
        // An exception that is not a std::exception carries no text, so a fixed description is
        // used.
        exceptionFromLibrary("unknown exception");
    }
    return summary_;
}

// The entry named in the failure is the one most recently recorded in processTrace.
void BenchmarkRun::exceptionFromLibrary(const char* what) {
    summary_.outcome = RunSummary::Outcome::LibraryFailed;
    summary_.failure = {LibraryFailure::Kind::Exception, library_.loadedFile().string(),
                        entryName(processTrace().last().entry), what};
    view_.showMessage(libraryExceptionMessage(library_.loadedFile().string(), what));
}

// The entry is recorded before CharAlocc is called, so an exception thrown from CharAlocc is
// attributed to it. A return of zero means nothing was reserved: the run ends as NotReserved with
// no fill.
void BenchmarkRun::run() {
    logStarted(view_);
    BlockSize = requestedSize_;
    processTrace().enter(Entry::CharAlocc, BlockSize);
    if (library_.CharAlocc(BlockSize) == 0) {
        logNotReserved(view_);
        summary_.outcome = RunSummary::Outcome::NotReserved;
        return;
    }
    logReserved(view_, BlockSize);
    fillAndVerify();
    // The counters were increased by reportPass during the fill.
    logFinished(view_, summary_.refusedStores, summary_.differingBytes);
    summary_.outcome = RunSummary::Outcome::Completed;
}

// Replaces any text left in the log from an earlier run.
void BenchmarkRun::logStarted(RunView& view) {
    view.setLogText(std::u16string(kStarted));
}

void BenchmarkRun::logReserved(RunView& view, int32_t blockSize) {
    AppendLog(view, kBlankLineTab, decimal(blockSize).append(kReserved));
    AppendLog(view, kBlankLine, kFilling);
}

void BenchmarkRun::logNotReserved(RunView& view) {
    AppendLog(view, kLineBreakTab, kNotReserved);
}

// With, say, 3 refused stores and 0 differing bytes, the else branch fills both counts into the
// failures message.
void BenchmarkRun::logFinished(RunView& view, int64_t refusedStores, int64_t differingBytes) {
    if (refusedStores == 0 && differingBytes == 0) {
        AppendLog(view, kBlankLineTab, kFilled);
        AppendLog(view, kBlankLine, kDone);
    } else {
        AppendLog(
            view, kBlankLineTab,
            texts::filled(kFilledWithFailures, {decimal(refusedStores), decimal(differingBytes)}));
        AppendLog(view, kBlankLine, kDoneWithFailures);
    }
}

// The number of indices run is copied into the summary both on success and before an exception is
// rethrown, so a failed run still reports how far it got. start then classifies the exception.
void BenchmarkRun::fillAndVerify() {
    LoopEnd end;
    try {
        bench::fillAndVerify(
            library_, BlockSize, StepLength(), testBytes_, end,
            [this](const FailedPass& pass) { reportPass(pass); },
            [this](int32_t index) { ProgressPoint(index); });
    } catch (...) {
        summary_.indicesRun = end.indicesRun;
        throw;
    }
    summary_.indicesRun = end.indicesRun;
}

// One pass can be counted twice, once as a refused store and once as a differing byte.
void BenchmarkRun::reportPass(const FailedPass& pass) {
    if (pass.storeRefused) {
        ++summary_.refusedStores;
        view_.storeRefused(pass.index, pass.written, pass.readBack);
    }
    if (pass.byteDiffers()) {
        ++summary_.differingBytes;
        view_.byteDiffers(pass.index, pass.written, pass.readBack);
    }
}

void BenchmarkRun::ProgressPoint(int32_t index) {
    if (const auto progress = progressAt(index, BlockSize)) view_.showProgress(*progress);
}

// With a block of 1000 and, say, 10 steps, the step length is 100. Index 250 gives nothing, and
// index 300 gives step 3 at 30 percent. A block smaller than ProgressSteps gives a step length of
// 0, which reports nothing and also avoids a modulo by zero.
std::optional<Progress> BenchmarkRun::progressAt(int32_t index, int32_t blockSize) {
    const int32_t stepLength = blockSize / ProgressSteps;
    if (stepLength <= 0 || index % stepLength != 0) return std::nullopt;
    const auto percentage = static_cast<int16_t>(nearestWhole(100.0 / blockSize * index));
    return Progress{index / stepLength, ProgressSteps, percentage};
}

// Reads the whole log, appends to it, and writes it all back, so each call costs time in
// proportion to the log's length. Reserving space first keeps the two appends from reallocating.
void BenchmarkRun::AppendLog(RunView& view, std::u16string_view lead, std::u16string_view message) {
    std::u16string text = view.logText();
    text.reserve(text.size() + lead.size() + message.size());
    text.append(lead).append(message);
    view.setLogText(text);
}

std::u16string BenchmarkRun::progressCaption(int16_t percentage) {
    return std::u16string(kProgressLead).append(decimal(percentage)).append(kProgressTail);
}

// The headline depends on what was missing. The text for Convention says the convention was found
// to be unknown after a call.
std::u16string BenchmarkRun::bindingErrorMessage(const blocklib::BindingError& error) {
    const std::u16string file = fromUtf8(error.file());
    const std::u16string entry = fromUtf8(error.entry());
    std::u16string headline;
    switch (error.missing()) {
        case blocklib::BindingError::Missing::File:
            headline = texts::filled(kLibraryNotLoaded, {file});
            break;
        case blocklib::BindingError::Missing::Entry:
            headline = texts::filled(kEntryNotFound, {file, entry});
            break;
        case blocklib::BindingError::Missing::Convention:
            headline = texts::filled(kConventionUnknownAfterCall, {file, entry});
            break;
    }
    return withReason(headline, fromUtf8(error.reason()));
}

std::u16string BenchmarkRun::libraryExceptionMessage(const std::string& file, const char* what) {
    return withReason(texts::filled(kLibraryThrew, {fromUtf8(file)}), fromUtf8(what));
}

// The headline goes on the first line, and the reason prefix followed by the reason goes on the
// second.
std::u16string BenchmarkRun::withReason(std::u16string_view headline, std::u16string_view reason) {
    return std::u16string(headline).append(u"\n").append(kReason).append(reason);
}

}  // namespace bench
