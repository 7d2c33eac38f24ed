// SPDX-License-Identifier: MIT
#include "benchmarkrun.h"

#include <algorithm>
#include <cmath>

namespace bench {

namespace {

constexpr QStringView kBlankLine = u"\r\n\r\n";
constexpr QStringView kBlankLineTab = u"\r\n\r\n\t";
constexpr QStringView kLineBreakTab = u"\r\n\t";

}  // namespace

using namespace texts;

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
    view_.showMessage(libraryExceptionMessage(what));
}

void BenchmarkRun::run() {
    view_.setLogText(kStarted.toString());
    BlockSize = requestedSize_;
    processTrace().enter(Entry::CharAlocc, BlockSize);
    if (library_.CharAlocc(BlockSize) == 0) {
        AppendLog(kLineBreakTab, kNotReserved);
        summary_.outcome = RunSummary::Outcome::NotReserved;
        return;
    }
    AppendLog(kBlankLineTab, QString::number(BlockSize) + kReserved.toString());
    AppendLog(kBlankLine, kFilling);
    fillAndVerify();
    if (summary_.refusedStores == 0 && summary_.differingBytes == 0) {
        AppendLog(kBlankLineTab, kFilled);
        AppendLog(kBlankLine, kDone);
    } else {
        AppendLog(kBlankLineTab, kFilledWithFailures.toString()
                                     .arg(summary_.refusedStores)
                                     .arg(summary_.differingBytes));
        AppendLog(kBlankLine, kDoneWithFailures);
    }
    summary_.outcome = RunSummary::Outcome::Completed;
}

void BenchmarkRun::fillAndVerify() {
    const int32_t lastIndex = BlockSize;
    const int32_t stepLength = StepLength();
    // Only every StepLength-th index is a progress point that shows something, so the loop runs
    // from one to the next and calls the progress point only there. Past the end when none is.
    int64_t nextPoint = stepLength > 0 ? 0 : int64_t{lastIndex} + 1;

    // The generator and the entries are locals, not members, so that they stay in registers
    // across the calls into the library; an exception takes them back to the members.
    TestByteSource testBytes = testBytes_;
    CallTrace& trace = processTrace();
    int32_t index = 0;
    try {
        if (lastIndex < 0) return;
        // Each entry is looked up at its first call: LetData's before GetData's, both in the
        // first pass, so the first pass goes through the binding.
        const uint8_t firstValue = testBytes.nextByte();
        trace.enter(Entry::LetData, index);
        const uint32_t firstExpected = expectation(firstValue, library_.LetData(index, firstValue));
        trace.enter(Entry::GetData);
        checkPass(index, firstExpected, library_.GetData(index));
        const blocklib::BlockLibrary::LetDataFn letData = library_.letDataEntry();
        const blocklib::BlockLibrary::GetDataFn getData = library_.getDataEntry();
        int32_t segmentEnd = 0;
        for (;;) {
            if (segmentEnd == nextPoint) {
                ProgressPoint(segmentEnd);
                nextPoint += stepLength;
            }
            if (segmentEnd == lastIndex) break;
            segmentEnd = static_cast<int32_t>(std::min(nextPoint, int64_t{lastIndex}));
            // The hot loop: only the draw, the two calls and one compare for both checks, and
            // the three stores that trace where the library is.
            do {
                ++index;
                const uint8_t value = testBytes.nextByte();
                trace.enter(Entry::LetData, index);
                const uint32_t expected = expectation(value, letData(index, value));
                trace.enter(Entry::GetData);
                checkPass(index, expected, getData(index));
            } while (index != segmentEnd);
        }
    } catch (...) {
        testBytes_ = testBytes;
        // The index never goes below 0; as unsigned it widens without a sign extension, which
        // would otherwise be kept up to date in a register of its own through the loop.
        summary_.indicesRun = static_cast<uint32_t>(index);
        throw;
    }
    testBytes_ = testBytes;
    summary_.indicesRun = int64_t{lastIndex} + 1;
}

void BenchmarkRun::reportPass(int32_t index, uint32_t expected, uint8_t readBack) {
    const auto value = static_cast<uint8_t>(expected);
    if ((expected & kStoreRefusedBit) != 0) {
        ++summary_.refusedStores;
        view_.storeRefused(index, value, readBack);
    }
    if (readBack != value) {
        ++summary_.differingBytes;
        view_.byteDiffers(index, value, readBack);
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

void BenchmarkRun::AppendLog(QStringView lead, QStringView message) {
    QString text = view_.logText();
    text.reserve(text.size() + lead.size() + message.size());
    text.append(lead).append(message);
    view_.setLogText(text);
}

QString BenchmarkRun::progressCaption(int16_t percentage) {
    QString caption = kProgressLead.toString();
    return caption.append(QString::number(percentage)).append(kProgressTail);
}

QString BenchmarkRun::bindingErrorMessage(const blocklib::BindingError& error) {
    const QString file = QString::fromStdString(error.file());
    const QString headline =
        error.missing() == blocklib::BindingError::Missing::File
            ? QStringLiteral("ブロックライブラリ「%1」を読み込めませんでした。").arg(file)
            : QStringLiteral("ブロックライブラリ「%1」に関数「%2」が見つかりませんでした。")
                  .arg(file, QString::fromStdString(error.entry()));
    return withReason(headline, QString::fromStdString(error.reason()));
}

QString BenchmarkRun::libraryExceptionMessage(const char* what) const {
    const QString file = QString::fromStdString(library_.loadedFile().string());
    return withReason(
        QStringLiteral("ブロックライブラリ「%1」の呼び出しで例外が発生しました。").arg(file),
        QString::fromUtf8(what));
}

QString BenchmarkRun::withReason(const QString& headline, const QString& reason) {
    return headline + u'\n' + QStringLiteral("理由：") + reason;
}

}  // namespace bench
