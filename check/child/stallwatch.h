// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

// Whether a child has stopped making progress, for each system's watcher alike: the child's
// progress value (a ChildSpec's) is looked at on each of the watcher's rounds, and a value that
// stays the same for the time allowed is a hang. Header-only, so that the Windows build, which
// takes the child layer's files one by one, needs nothing more for it.
namespace check {

class StallWatch {
public:
    using Clock = std::chrono::steady_clock;

    // timeoutSeconds 0: no limit.
    StallWatch(std::function<uint64_t()> progress, int32_t timeoutSeconds)
        : progress_(std::move(progress)),
          limit_(std::chrono::seconds(timeoutSeconds)),
          last_(valueNow()),
          lastChangedAt_(Clock::now()) {}

    // True once the value has stayed the same for the time allowed.
    bool stalled() {
        const uint64_t value = valueNow();
        if (value != last_) {
            last_ = value;
            lastChangedAt_ = Clock::now();
            return false;
        }
        return limit_.count() > 0 && Clock::now() - lastChangedAt_ >= limit_;
    }

private:
    uint64_t valueNow() const { return progress_ ? progress_() : 0; }

    std::function<uint64_t()> progress_;
    std::chrono::seconds limit_;
    uint64_t last_;
    Clock::time_point lastChangedAt_;
};

}  // namespace check
