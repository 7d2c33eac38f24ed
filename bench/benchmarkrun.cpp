// SPDX-License-Identifier: MIT
#include "benchmarkrun.h"

#include <cmath>

namespace bench {

namespace {

constexpr QStringView kBlankLine = u"\r\n\r\n";
constexpr QStringView kBlankLineTab = u"\r\n\r\n\t";
constexpr QStringView kLineBreakTab = u"\r\n\t";

}  // namespace

using namespace qtexts;

BenchmarkRun::BenchmarkRun(RunView& view, blocklib::BlockLibrary& library, RunSettings settings)
    : view_(view), library_(library), requestedSize_(settings.blockSize) {
    if (settings.seed) testBytes_ = TestByteSource(*settings.seed);
}

RunSummary BenchmarkRun::start() {
    summary_ = RunSummary{};
    try {
        run();
    } catch (const blocklib::BindingError& error) {
        summary_.outcome = RunSummary::Outcome::LibraryFailed;
        summary_.failure = {error.missing() == blocklib::BindingError::Missing::File
                                ? LibraryFailure::Kind::FileNotLoaded
                                : LibraryFailure::Kind::EntryNotFound,
                            error.file(), error.entry(), error.reason()};
        view_.showMessage(bindingErrorMessage(error));
    } catch (const std::exception& error) {
        // A library built in C++ may let an exception out of an entry. It ends the run, not
        // the program.
        exceptionFromLibrary(error.what());
    } catch (...) {
        exceptionFromLibrary("unknown exception");
    }
    return summary_;
}

void BenchmarkRun::exceptionFromLibrary(const char* what) {
    summary_.outcome = RunSummary::Outcome::LibraryFailed;
    summary_.failure = {LibraryFailure::Kind::Exception, library_.loadedFile().string(),
                        entryName(processTrace().last().entry), what};
    view_.showMessage(libraryExceptionMessage(library_.loadedFile().string(), what));
}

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
    logFinished(view_, summary_.refusedStores, summary_.differingBytes);
    summary_.outcome = RunSummary::Outcome::Completed;
}

void BenchmarkRun::logStarted(RunView& view) {
    view.setLogText(kStarted.toString());
}

void BenchmarkRun::logReserved(RunView& view, int32_t blockSize) {
    AppendLog(view, kBlankLineTab, QString::number(blockSize) + kReserved.toString());
    AppendLog(view, kBlankLine, kFilling);
}

void BenchmarkRun::logNotReserved(RunView& view) {
    AppendLog(view, kLineBreakTab, kNotReserved);
}

void BenchmarkRun::logFinished(RunView& view, int64_t refusedStores, int64_t differingBytes) {
    if (refusedStores == 0 && differingBytes == 0) {
        AppendLog(view, kBlankLineTab, kFilled);
        AppendLog(view, kBlankLine, kDone);
    } else {
        AppendLog(view, kBlankLineTab,
                  kFilledWithFailures.toString().arg(refusedStores).arg(differingBytes));
        AppendLog(view, kBlankLine, kDoneWithFailures);
    }
}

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

std::optional<Progress> BenchmarkRun::progressAt(int32_t index, int32_t blockSize) {
    const int32_t stepLength = blockSize / ProgressSteps;
    if (stepLength <= 0 || index % stepLength != 0) return std::nullopt;
    const auto percentage = static_cast<int16_t>(std::nearbyint(100.0 / blockSize * index));
    return Progress{index / stepLength, ProgressSteps, percentage};
}

void BenchmarkRun::AppendLog(RunView& view, QStringView lead, QStringView message) {
    QString text = view.logText();
    text.reserve(text.size() + lead.size() + message.size());
    text.append(lead).append(message);
    view.setLogText(text);
}

QString BenchmarkRun::progressCaption(int16_t percentage) {
    QString caption = kProgressLead.toString();
    return caption.append(QString::number(percentage)).append(kProgressTail);
}

QString BenchmarkRun::bindingErrorMessage(const blocklib::BindingError& error) {
    const QString file = QString::fromStdString(error.file());
    const QString headline = error.missing() == blocklib::BindingError::Missing::File
                                 ? kLibraryNotLoaded.arg(file)
                                 : kEntryNotFound.arg(file, QString::fromStdString(error.entry()));
    return withReason(headline, QString::fromStdString(error.reason()));
}

QString BenchmarkRun::libraryExceptionMessage(const std::string& file, const char* what) {
    return withReason(kLibraryThrew.arg(QString::fromStdString(file)), QString::fromUtf8(what));
}

QString BenchmarkRun::withReason(const QString& headline, const QString& reason) {
    return QString(headline).append(u'\n').append(kReason).append(reason);
}

}  // namespace bench
