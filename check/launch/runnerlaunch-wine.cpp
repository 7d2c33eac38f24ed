// SPDX-License-Identifier: MIT
// A Windows runner, started under wine.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "check/child/removedonsignal.h"
#include "check/console/output.h"
#include "check/launch/runnerlaunch.h"
#include "check/launch/winelaunch.h"
#include "texts/texts.h"

namespace check {

namespace {

class WineLaunch : public RunnerLaunch {
public:
    explicit WineLaunch(const KindRunner& runner) : runner_(runner) {}

    int recordFd() const override { return STDOUT_FILENO; }

    bool prepare(ChildSpec& spec, std::FILE* err, int& error) override {
        std::string reason;
        // Made in place: neither can be assigned, as each owns what it made.
        if (auto made = wine::TraceFile::create(reason)) trace_.emplace(std::move(*made));
        error = 0;
        makePipe(error);
        if (!trace_ || !pipe_) {
            if (error == 0) error = EIO;
            return false;
        }
        spec.program = runner_.program;
        spec.arguments.insert(spec.arguments.end(), {"--trace-file", trace_->path().string(),
                                                     "--library-output", pipe_->path()});
        spec.libraryOutputFd = pipe_->readFd();
        spec.programOutput = [this, err](const BoundedLine& line) {
            if (!wineSpoke_) writeText(err, std::string(texts::kWineOutputHeading) + '\n');
            wineSpoke_ = true;
            writeShownText(err, outputLineText(line.kept) + '\n');
            flushStream(err);
        };
        spec.leftProcessesGrace = kTwinGrace;
        return true;
    }

    const bench::CallTrace& trace() const override { return trace_->trace(); }
    const bench::FailureTally& tally() const override { return trace_->tally(); }
    bool traceKnown(const ChildEnd&) const override { return trace_.has_value(); }

private:
    // The pipe is in a folder of its own in the temporary folder, both held for a signal's
    // handler from the moment they are made, and let go only once the pipe has removed them.
    void makePipe(int& error) {
        const EndingSignalsHeldBack heldBack;
        auto made = NamedPipe::create(error);
        if (!made) return;
        const std::filesystem::path path = made->path();
        pipeHeld_.emplace_back(path.parent_path().string());
        pipeHeld_.emplace_back(path.string());
        pipe_.emplace(std::move(*made));
    }

    const KindRunner& runner_;
    std::optional<wine::TraceFile> trace_;
    std::vector<RemovedOnSignal> pipeHeld_;
    std::optional<NamedPipe> pipe_;
    bool wineSpoke_ = false;
};

}  // namespace

std::unique_ptr<RunnerLaunch> wineLaunch(const KindRunner& runner) {
    return std::make_unique<WineLaunch>(runner);
}

}  // namespace check
