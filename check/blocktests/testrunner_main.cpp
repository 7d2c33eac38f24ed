// SPDX-License-Identifier: MIT
// harnox-test-runner: runs harnox-check's block tests against a library, in a process of its
// own and without Qt, and writes what they find to descriptor 3 (see testrunner.h).
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/calltrace.h"
#include "check/blocktests/testrunner.h"
#include "texts/fill.h"
#include "texts/texts.h"

namespace {

// What the runner says when it is started wrongly, with its usage after it.
int usageError(std::string_view error) {
    std::fprintf(stderr, "harnox-test-runner: %.*s\n%.*s\n", static_cast<int>(error.size()),
                 error.data(), static_cast<int>(texts::kRunnerUsage.size()),
                 texts::kRunnerUsage.data());
    return check::kRunnerUsageError;
}

// The trace page is shared before anything else, so that the watcher sees every call, the
// library's loading included. Where pages are larger than the trace's, the watcher, on the same
// system, knows as well that it cannot be shared, and does without. A descriptor that is no
// number is left for the options to refuse.
void attachTraceFirst(int argc, char* argv[]) {
    for (int at = 1; at + 1 < argc; ++at) {
        if (std::string(argv[at]) != "--trace-fd") continue;
        char* end = nullptr;
        const long fd = std::strtol(argv[at + 1], &end, 10);
        if (end != argv[at + 1] && *end == '\0' && fd >= 0 && fd <= INT_MAX) {
            bench::attachTracePage(static_cast<int>(fd));
            // Mapped, the page needs no descriptor: one left open would let a library that
            // writes to the numbers it guesses write over the trace and the counts.
            close(static_cast<int>(fd));
        }
        return;
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    attachTraceFirst(argc, argv);
    // What the library writes to standard output goes out line by line, as it does in the run's
    // own child, so that its two streams keep the order it wrote them in.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string error;
    const auto options =
        check::parseRunnerArguments(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!options) return usageError(error);
    // A Linux runner is handed descriptors: the Windows runner's files have no use here.
    if (options->traceFile || options->libraryOutput) {
        return usageError(texts::kRunnerWindowsOnlyOptions);
    }
    if (fcntl(check::kRecordFd, F_GETFD) == -1) {
        return usageError(
            texts::filled(texts::kRunnerDescriptorClosed, {std::to_string(check::kRecordFd)}));
    }
    return check::runBlockTests(*options, check::kRecordFd);
}
