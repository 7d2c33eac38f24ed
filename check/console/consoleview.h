// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "bench/runview.h"
#include "check/console/output.h"

namespace check {

// How many failures are reported one by one unless the user says otherwise.
inline constexpr int64_t kDefaultMaxReports = 20;

// The run's view on a terminal or in a script: the log goes to standard output line by line as
// the window would show it, each refused store and differing byte to standard error with its
// index and both bytes, and the progress to standard error as a bar.
class ConsoleView : public bench::RunView {
public:
    struct Settings {
        bool showLog = true;
        bool showReports = true;
        bool showProgressBar = false;
        int64_t maxReports = kDefaultMaxReports;
        // Holds the log's last line until it ends, so that a report never lands inside it where
        // both streams go to one place: for a view that writes straight there. A view in a child
        // whose lines its parent passes on whole writes at once, so that a library that ends the
        // child loses none of the log.
        bool wholeLogLines = false;
    };
    ConsoleView(std::FILE* out, std::FILE* err, Settings settings);

    // Ends the last log line and the progress bar, and says how many reports were left out.
    void finish();
    // Failures that another process found and counted without passing them on one by one: they
    // count among the reports left out.
    void countUnreported(int64_t count) { reports_ += count; }

    // The run's texts are UTF-16, kept as they are; what is written is UTF-8.
    std::u16string logText() const override { return log_; }
    void setLogText(const std::u16string& text) override;
    void showMessage(const std::u16string& text) override;
    void showProgress(const bench::Progress& progress) override;
    // A message in UTF-8.
    void showMessage(const std::string& text);
    void storeRefused(int32_t index, uint8_t written, uint8_t readBack) override;
    void byteDiffers(int32_t index, uint8_t written, uint8_t readBack) override;

private:
    void report(std::string_view what, int32_t index, uint8_t written, uint8_t readBack);
    void endProgressBar();

    std::FILE* out_;
    std::FILE* err_;
    Settings settings_;
    std::u16string log_;
    size_t logShown_ = 0;
    std::u16string unwritten_;  // the log's last line, until it ends
    int64_t reports_ = 0;
    bool barShown_ = false;
    std::string lastBar_;
};

}  // namespace check
