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
//
// Where the log goes to a terminal, each piece of it is shown as soon as the run writes it: the
// run ends a line only when it starts the next, so a line held until its end would be seen only
// when the next one comes, which may be at the end of the run. Each piece's last line is ended
// at once, so that nothing else written to the terminal (the bar, a report, a library writing
// there itself) lands inside it; that line end stands in for the line break the next piece
// begins with.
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
        // child loses none of the log. On a terminal the log is never held (see above).
        bool wholeLogLines = false;
    };
    ConsoleView(std::FILE* out, std::FILE* err, Settings settings);

    // Ends the last log line and the progress bar, and says how many reports were left out.
    void finish();
    // Ends the progress bar, so that a line that another part writes to the terminal (a
    // library's output, wine's) stands on a line of its own; the bar is drawn again at the next
    // progress point.
    void makeWayForLine();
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
    // How much of the log not yet written is written now.
    size_t lengthToWrite() const;

    std::FILE* out_;
    std::FILE* err_;
    Settings settings_;
    std::u16string log_;
    size_t logShown_ = 0;
    std::u16string unwritten_;  // the log's last line, until it ends
    bool logOnTerminal_ = false;
    // On a terminal: the log's last line was ended before the run began the next one.
    bool logLineEndedEarly_ = false;
    int64_t reports_ = 0;
    bool barShown_ = false;
    std::string lastBar_;
};

}  // namespace check
