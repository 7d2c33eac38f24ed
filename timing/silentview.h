// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

#include "bench/runview.h"

namespace timing {

// A view that shows nothing and keeps the log, so that a measure of the run's core leaves out
// what any toolkit costs; it counts the messages a window would have shown.
class SilentView : public bench::RunView {
public:
    std::u16string logText() const override { return log_; }
    void setLogText(const std::u16string& text) override { log_ = text; }
    void showProgress(const bench::Progress&) override {}
    void showMessage(const std::u16string&) override { ++messages; }
    int64_t messages = 0;

private:
    std::u16string log_;
};

}  // namespace timing
