// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bench/benchmarkrun.h"
#include "check/blocktests/blocktests.h"
#include "check/console/consoleview.h"
#include "check/launch/librarypath.h"
#include "check/report/exitstatus.h"

namespace check {

// A library that hangs would otherwise hold a CI job, unreported, until the job's own limit ends
// it; no call of a sound library comes near this, whatever the size.
inline constexpr int32_t kDefaultTimeoutSeconds = 60;

// What harnox-check was asked to do.
struct CheckOptions {
    std::vector<LibraryPath> libraries;  // none: one library, found as the window finds it
    std::optional<uint64_t> seed;
    int32_t size = bench::BenchmarkRun::kBlockSize;
    int64_t maxReports = kDefaultMaxReports;
    int32_t repeat = 1;
    int32_t timeoutSeconds = kDefaultTimeoutSeconds;  // 0: no limit (for --edges: their own)
    bool json = false;
    bool quiet = false;
    bool inProcess = false;
    bool edges = false;
    std::vector<BlockTest> tests{BlockTest::Run, BlockTest::Retention};
    std::optional<std::string> junitPath;  // --junit's file, its bytes as given
};

// The outcome of reading the command line: options to run with, or text (UTF-8) to print and a
// status to exit with (help, version, or a usage error).
struct ParsedCommandLine {
    std::optional<CheckOptions> options;
    std::string text;
    int exitStatus = 0;
};

// Below it a run's progress step would be zero.
inline constexpr int32_t kSmallestSize = bench::BenchmarkRun::ProgressSteps;

// arguments as the program was given them, the program's own name first.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments);

}  // namespace check
