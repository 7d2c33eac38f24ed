// SPDX-License-Identifier: MIT
// A Windows runner started by harnox-check.exe on Windows itself: no wine between, and no copy of
// this process (Windows has no fork), so the runner's program is always started. Its records
// come on its standard output, which the child layer reads as the channel; its trace page is a
// named mapping of the paging file that it opens by name (--trace-file Local\...), so that no
// file is made or left behind however it ends; and what the library writes comes through a
// named pipe of its own (--library-output), apart from the runner's own messages, which go to
// standard error as they are.
#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "check/child/sharedtrace.h"
#include "check/console/output.h"
#include "check/launch/runnerlaunch.h"

namespace check {

namespace {

class WindowsLaunch : public RunnerLaunch {
public:
    explicit WindowsLaunch(const KindRunner& runner) : runner_(runner) {}

    // Standard output: a Windows program is handed no other descriptor.
    int recordFd() const override { return 1; }

    bool prepare(ChildSpec& spec, std::FILE* err, int& error) override {
        if (!shared_.valid()) {
            error = EIO;
            return false;
        }
        shared_.reset();
        error = 0;
        pipe_.reset();
        if (auto made = NamedPipe::create(error)) pipe_.emplace(std::move(*made));
        if (!pipe_) return false;
        spec.program = runner_.program;
        spec.arguments.insert(spec.arguments.end(), {"--trace-file", shared_.mappingName(),
                                                     "--library-output", pipe_->path()});
        spec.libraryOutputFd = pipe_->readFd();
        spec.programOutput = [err](const BoundedLine& line) {
            writeShownText(err, outputLineText(line.kept) + '\n');
            flushStream(err);
        };
        spec.leftProcessesGrace = kTwinGrace;
        return true;
    }

    const bench::CallTrace& trace() const override { return shared_.trace(); }
    const bench::FailureTally& tally() const override { return shared_.tally(); }
    bool traceKnown(const ChildEnd& ended) const override {
        return shared_.valid() && ended.kind != ChildEndKind::NotStarted;
    }

private:
    const KindRunner& runner_;
    SharedTrace shared_;
    std::optional<NamedPipe> pipe_;
};

}  // namespace

std::unique_ptr<RunnerLaunch> windowsLaunch(const KindRunner& runner) {
    return std::make_unique<WindowsLaunch>(runner);
}

}  // namespace check
