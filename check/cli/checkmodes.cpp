// SPDX-License-Identifier: MIT
#include "check/cli/checkmodes.h"

#include <fcntl.h>
#include <unistd.h>

#include "check/report/libraryreports.h"

namespace check {

namespace {

// Each library's job, but for the library itself.
LibraryJob jobFor(const CheckOptions& options) {
    // The log shows only when the output is neither JSON nor quiet, and the progress bar only when
    // standard error is a terminal, so a run redirected to a file or pipe draws no bar.
    return {{},
            options.size,
            options.seed,
            options.repeat,
            {.showLog = !options.json && !options.quiet,
             .showReports = !options.quiet,
             .showProgressBar = !options.quiet && isatty(STDERR_FILENO) != 0,
             .maxReports = options.maxReports},
            options.tests};
}

ReportSettings reportFor(const CheckOptions& options, std::FILE* out) {
    return {out, stderr, options.json, options.quiet, options.repeat, options.junitPath};
}

}  // namespace

std::FILE* resultStreamFor(const CheckOptions& options) {
    // Any other run keeps standard output as it is; an edge probe is left alone because its
    // reports go straight to stdout.
    if (!options.inProcess || !options.json || options.edges) return stdout;
    // The copy is placed above descriptors 0 to 2 so it cannot take a standard slot, and is closed
    // on exec so children never inherit it.
    const int kept = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (kept < 0) return stdout;
    std::FILE* result = fdopen(kept, "w");
    // Without a stream the copy would leak, so it is closed and the check falls back to stdout.
    if (result == nullptr) {
        close(kept);
        return stdout;
    }
    // Flushed before redirecting, so bytes already buffered still reach the real standard output.
    std::fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    // Line by line, as standard error is read, so that the library's lines keep their places
    // among the reports.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return result;
}

int runCheck(const CheckOptions& options, std::FILE* out) {
    return checkLibraries(options.libraries, jobFor(options),
                          {out, stderr, options.timeoutSeconds, options.inProcess},
                          reportFor(options, out));
}

int runEdgeProbe(const CheckOptions& options) {
    // Reports go to stdout, matching resultStreamFor, which never redirects when edges is set.
    return probeLibraries(options.libraries, options.timeoutSeconds, reportFor(options, stdout));
}

}  // namespace check
