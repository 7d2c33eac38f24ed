// SPDX-License-Identifier: MIT
// harnox-test-runner: runs harnox-check's block tests against a library, in a process of its
// own and without Qt, and writes what they find to descriptor 3 (see testrunner.h).
#include <fcntl.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "calltrace.h"
#include "testrunner.h"

namespace {

constexpr char kUsage[] =
    "使い方：harnox-test-runner --tests 試験 --library ライブラリ [--size バイト数] [--seed 種]"
    " [--repeat 回数] [--max-reports 件数] [--trace-fd 記述子]（harnox-check が使う）\n";

// The trace page is shared before anything else, so that the watcher sees every call, the
// library's loading included. Where pages are larger than the trace's, the watcher, on the same
// system, knows as well that it cannot be shared, and does without. A descriptor that is no
// number is left for the options to refuse.
void attachTraceFirst(int argc, char* argv[]) {
    for (int at = 1; at + 1 < argc; ++at) {
        if (std::string(argv[at]) != "--trace-fd") continue;
        char* end = nullptr;
        const long fd = std::strtol(argv[at + 1], &end, 10);
        if (end != argv[at + 1] && *end == '\0' && fd >= 0 && fd <= INT_MAX)
            bench::attachTracePage(static_cast<int>(fd));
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
    if (!options) {
        std::fprintf(stderr, "harnox-test-runner: %s\n%s", error.c_str(), kUsage);
        return check::kRunnerUsageError;
    }
    // A Linux runner is handed descriptors: the Windows runner's files have no use here.
    if (options->traceFile || options->libraryOutput) {
        std::fprintf(stderr,
                     "harnox-test-runner: --trace-file と --library-output は Windows の"
                     "ライブラリを wine で試す harnox-test-runner.exe のものです。\n%s",
                     kUsage);
        return check::kRunnerUsageError;
    }
    if (fcntl(check::kRecordFd, F_GETFD) == -1) {
        std::fputs("harnox-test-runner: 記述子 3 が開いていません。\n", stderr);
        std::fputs(kUsage, stderr);
        return check::kRunnerUsageError;
    }
    return check::runBlockTests(*options, check::kRecordFd);
}
