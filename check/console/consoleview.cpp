// SPDX-License-Identifier: MIT
#include "check/console/consoleview.h"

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

}  // namespace

ConsoleView::ConsoleView(std::FILE* out, std::FILE* err, Settings settings)
    : out_(out), err_(err), settings_(settings) {}

void ConsoleView::setLogText(const std::u16string& text) {
    // The run replaces the log once and then only appends to it: write what is new; with whole
    // lines only, the last one waits for its end, or for finish().
    if (!std::u16string_view(text).starts_with(std::u16string_view(log_).substr(0, logShown_))) {
        logShown_ = 0;
    }
    log_ = text;
    if (!settings_.showLog) return;
    unwritten_ += log_.substr(logShown_);
    logShown_ = log_.size();
    joinLineEnds(unwritten_);
    const size_t lineEnd = settings_.wholeLogLines ? unwritten_.rfind(u'\n')
                           : unwritten_.empty()    ? std::u16string::npos
                                                   : unwritten_.size() - 1;
    if (lineEnd == std::u16string::npos) return;
    endProgressBar();
    writeShownText(out_,
                   texts::utf8FromUtf16(std::u16string_view(unwritten_).substr(0, lineEnd + 1)));
    unwritten_.erase(0, lineEnd + 1);
    flushStream(out_);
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
    endProgressBar();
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
    endProgressBar();
    writeShownText(err_, texts::filled(texts::kFailureReport,
                                       {what, std::to_string(index), std::to_string(written),
                                        std::to_string(readBack)}) +
                             '\n');
}

void ConsoleView::finish() {
    endProgressBar();
    if (settings_.showLog && logShown_ > 0) {
        writeShownText(out_, texts::utf8FromUtf16(unwritten_) + '\n');
    }
    unwritten_.clear();
    flushStream(out_);
    if (settings_.showReports && reports_ > settings_.maxReports) {
        writeShownText(err_, texts::filled(texts::kMoreFailures,
                                           {std::to_string(reports_ - settings_.maxReports)}) +
                                 '\n');
    }
}

void ConsoleView::endProgressBar() {
    if (!barShown_) return;
    writeText(err_, "\n");
    flushStream(err_);
    barShown_ = false;
}

}  // namespace check
