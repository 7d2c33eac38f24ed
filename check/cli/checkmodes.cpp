// SPDX-License-Identifier: MIT
#include "check/cli/checkmodes.h"

#include <unistd.h>

#include "check/report/libraryreports.h"

namespace check {

namespace {

// Each library's job, but for the library itself.
LibraryJob jobFor(const CheckOptions& options) {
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

ReportSettings reportFor(const CheckOptions& options) {
    return {stdout, stderr, options.json, options.quiet, options.repeat};
}

}  // namespace

int runCheck(const CheckOptions& options) {
    return checkLibraries(options.libraries, jobFor(options),
                          {stdout, stderr, options.timeoutSeconds, options.inProcess},
                          reportFor(options));
}

int runEdgeProbe(const CheckOptions& options) {
    return probeLibraries(options.libraries, options.timeoutSeconds, reportFor(options));
}

}  // namespace check
