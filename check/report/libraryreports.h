// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "check/edges/edgeprobe.h"
#include "check/launch/librarypath.h"
#include "check/run/librarycheck.h"
#include "check/run/librarychecker.h"

// The check and the edge probe of every library named, one after another, each library's reports
// written as it is done, and after them the table of several and the JSON of all. The statuses
// are the worst of the libraries'.
namespace check {

struct ReportSettings {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    bool json = false;
    bool quiet = false;
    int32_t repeat = 1;
    // The file for the JUnit XML (its bytes as given), or none.
    std::optional<std::string> junitPath;
};

using CheckOne = std::function<LibraryOutcome(const LibraryJob& job)>;
using ProbeOne = std::function<EdgeProbe(const LibraryPath& library)>;

// Checks each library with a job like each (none named: the one the window would load, found as
// the window finds it): the run's log and reports on err as they come, a heading before each of
// several, each library's results and summary after it, the table of several, the JSON on
// out and the JUnit XML in its file; status 74 when that file could not be written.
int checkLibraries(std::vector<LibraryPath> libraries, const LibraryJob& each,
                   const CheckSettings& check, const ReportSettings& report);
int checkLibraries(std::vector<LibraryPath> libraries, const LibraryJob& each,
                   const CheckOne& checkOne, const ReportSettings& report);

// Probes each library's edges (none named: the one the window would load): each table on out,
// under a heading when there are several, or the JSON of all.
int probeLibraries(std::vector<LibraryPath> libraries, int32_t timeoutSeconds,
                   const ReportSettings& report);
int probeLibraries(std::vector<LibraryPath> libraries, const ProbeOne& probeOne,
                   const ReportSettings& report);

}  // namespace check
