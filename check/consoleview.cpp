// SPDX-License-Identifier: MIT
#include "consoleview.h"

#include <algorithm>

#include "qtexts.h"

namespace check {

namespace {

constexpr int kBarCells = 50;

}  // namespace

ConsoleView::ConsoleView(std::FILE* out, std::FILE* err, Settings settings)
    : out_(out), err_(err), settings_(settings) {}

void ConsoleView::setLogText(const QString& text) {
    // The run replaces the log once and then only appends to it: write what is new, with each
    // CR LF as the one line break the window shows; with whole lines only, the last one waits
    // for its end, or for finish().
    if (!text.startsWith(log_.left(logShown_))) logShown_ = 0;
    log_ = text;
    if (!settings_.showLog) return;
    unwritten_ += log_.mid(logShown_);
    logShown_ = log_.size();
    unwritten_.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const qsizetype lineEnd =
        settings_.wholeLogLines ? unwritten_.lastIndexOf(u'\n') : unwritten_.size() - 1;
    if (lineEnd < 0) return;
    endProgressBar();
    writeShownText(out_, unwritten_.left(lineEnd + 1));
    unwritten_.remove(0, lineEnd + 1);
    flushStream(out_);
}

void ConsoleView::showProgress(const bench::Progress& progress) {
    if (!settings_.showProgressBar || progress.steps <= 0) return;
    const auto filled = static_cast<int>(
        std::min<int64_t>(int64_t{progress.step} * kBarCells / progress.steps, kBarCells));
    const int percent = progress.percentage;
    const QString bar = QStringLiteral("\r[%1%2] %3%")
                            .arg(QString(filled, u'#'), QString(kBarCells - filled, u' '))
                            .arg(percent, 3);
    // The run reports 501 points; only those that change what the bar shows are drawn.
    if (barShown_ && bar == lastBar_) return;
    writeText(err_, bar);
    flushStream(err_);
    lastBar_ = bar;
    barShown_ = true;
}

void ConsoleView::showMessage(const QString& text) {
    endProgressBar();
    writeShownText(err_, text + u'\n');
}

void ConsoleView::storeRefused(int32_t index, uint8_t written, uint8_t readBack) {
    report(qtexts::kStoreRefused.toString(), index, written, readBack);
}

void ConsoleView::byteDiffers(int32_t index, uint8_t written, uint8_t readBack) {
    report(qtexts::kMismatch.toString(), index, written, readBack);
}

void ConsoleView::report(const QString& what, int32_t index, uint8_t written, uint8_t readBack) {
    if (!settings_.showReports || reports_++ >= settings_.maxReports) return;
    endProgressBar();
    writeShownText(
        err_,
        qtexts::kFailureReport.toString().arg(what).arg(index).arg(written).arg(readBack) + u'\n');
}

void ConsoleView::finish() {
    endProgressBar();
    if (settings_.showLog && logShown_ > 0) writeShownText(out_, unwritten_ + u'\n');
    unwritten_.clear();
    flushStream(out_);
    if (settings_.showReports && reports_ > settings_.maxReports) {
        writeShownText(
            err_, qtexts::kMoreFailures.toString().arg(reports_ - settings_.maxReports) + u'\n');
    }
}

void ConsoleView::endProgressBar() {
    if (!barShown_) return;
    writeText(err_, QStringLiteral("\n"));
    flushStream(err_);
    barShown_ = false;
}

}  // namespace check
