// SPDX-License-Identifier: MIT
#include "check/console/consoleview.h"

#include <unistd.h>

#include <algorithm>

#include "texts/fill.h"
#include "texts/texts.h"
#include "texts/utf8.h"

namespace check {

namespace {

constexpr int kBarCells = 50;

// Each CR LF as the one line break the window shows.
void joinLineEnds(std::u16string& text) {
    for (size_t at = 0; (at = text.find(u"\r\n", at)) != std::u16string::npos; ++at) {
        text.erase(at, 1);
    }
}

bool isTerminal(std::FILE* stream) {
    const int descriptor = fileno(stream);
    return descriptor >= 0 && isatty(descriptor) != 0;
}

}  // namespace

ConsoleView::ConsoleView(std::FILE* out, std::FILE* err, Settings settings)
    : out_(out), err_(err), settings_(settings), logOnTerminal_(isTerminal(out)) {}

void ConsoleView::setLogText(const std::u16string& text) {
    // The run replaces the log once and then only appends to it: write what is new; with whole
    // lines only and off a terminal, the last one waits for its end, or for finish().
    if (!std::u16string_view(text).starts_with(std::u16string_view(log_).substr(0, logShown_))) {
        logShown_ = 0;
    }
    log_ = text;
    if (!settings_.showLog) return;
    unwritten_ += log_.substr(logShown_);
    logShown_ = log_.size();
    joinLineEnds(unwritten_);
    if (logLineEndedEarly_ && !unwritten_.empty()) {
        if (unwritten_.front() == u'\n') unwritten_.erase(0, 1);
        logLineEndedEarly_ = false;
    }
    const size_t length = lengthToWrite();
    if (length == 0) return;
    endProgressBar();
    const bool endsItsLine = unwritten_[length - 1] == u'\n';
    writeShownText(out_, texts::utf8FromUtf16(std::u16string_view(unwritten_).substr(0, length)));
    unwritten_.erase(0, length);
    // Whatever comes next, from this program or from a library writing to the same terminal,
    // starts a line of its own.
    if (logOnTerminal_ && !endsItsLine && unwritten_.empty()) {
        writeText(out_, "\n");
        logLineEndedEarly_ = true;
    }
    flushStream(out_);
}

size_t ConsoleView::lengthToWrite() const {
    // A carriage return at the end may be the first half of a CR LF that the next piece ends.
    if (logOnTerminal_)
        return unwritten_.ends_with(u'\r') ? unwritten_.size() - 1 : unwritten_.size();
    if (!settings_.wholeLogLines) return unwritten_.size();
    const size_t lineEnd = unwritten_.rfind(u'\n');
    return lineEnd == std::u16string::npos ? 0 : lineEnd + 1;
}

void ConsoleView::showProgress(const bench::Progress& progress) {
    if (!settings_.showProgressBar || progress.steps <= 0) return;
    const auto filled = static_cast<int>(
        std::min<int64_t>(int64_t{progress.step} * kBarCells / progress.steps, kBarCells));
    char percent[16];
    std::snprintf(percent, sizeof percent, "%3d", progress.percentage);
    const std::string bar = "\r[" + std::string(static_cast<size_t>(filled), '#') +
                            std::string(static_cast<size_t>(kBarCells - filled), ' ') + "] " +
                            percent + "%";
    // The run reports 501 points; only those that change what the bar shows are drawn.
    if (barShown_ && bar == lastBar_) return;
    writeText(err_, bar);
    flushStream(err_);
    lastBar_ = bar;
    barShown_ = true;
}

void ConsoleView::showMessage(const std::u16string& text) {
    showMessage(texts::utf8FromUtf16(text));
}

void ConsoleView::showMessage(const std::string& text) {
    makeWayForLine();
    writeShownText(err_, text + '\n');
}

void ConsoleView::storeRefused(int32_t index, uint8_t written, uint8_t readBack) {
    report(texts::kStoreRefused, index, written, readBack);
}

void ConsoleView::byteDiffers(int32_t index, uint8_t written, uint8_t readBack) {
    report(texts::kMismatch, index, written, readBack);
}

void ConsoleView::report(std::string_view what, int32_t index, uint8_t written, uint8_t readBack) {
    if (!settings_.showReports || reports_++ >= settings_.maxReports) return;
    makeWayForLine();
    writeShownText(err_, texts::filled(texts::kFailureReport,
                                       {what, std::to_string(index), std::to_string(written),
                                        std::to_string(readBack)}) +
                             '\n');
}

void ConsoleView::finish() {
    endProgressBar();
    // On a terminal the log has been written as it came, and its last line ended.
    if (settings_.showLog && logShown_ > 0 && !logOnTerminal_) {
        writeShownText(out_, texts::utf8FromUtf16(unwritten_) + '\n');
    }
    logLineEndedEarly_ = false;
    unwritten_.clear();
    flushStream(out_);
    if (settings_.showReports && reports_ > settings_.maxReports) {
        writeShownText(err_, texts::filled(texts::kMoreFailures,
                                           {std::to_string(reports_ - settings_.maxReports)}) +
                                 '\n');
    }
}

void ConsoleView::makeWayForLine() {
    endProgressBar();
}

void ConsoleView::endProgressBar() {
    if (!barShown_) return;
    writeText(err_, "\n");
    flushStream(err_);
    barShown_ = false;
}

}  // namespace check
