// SPDX-License-Identifier: MIT
// harnox_kinds_bench: nanoseconds per index of the run, for our library built as each kind that
// was built (32-bit Linux, x86-64 and i686 DLLs in cdecl and __stdcall under wine), against the
// native x86-64 build, in one run. Each kind's own harnox-test-runner makes the run REPEAT times
// in one process, and the median of those runs is that round's figure; the builds take turns for
// ROUNDS rounds, and each build's fastest round counts, so that a burst of other work on the
// machine slows one round rather than one build. Wine is warmed by a run before any is timed.
//
//   harnox_kinds_bench [REPEAT [ROUNDS]]
//
// Ends with 1 when a kind misses its target: the x86-64 DLL at most 1.15 times the native
// build's time, the 32-bit builds at most 1.4 times.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "check/blocktests/testrecords.h"
#include "check/launch/librarykind.h"
#include "check/launch/winelaunch.h"

namespace {

namespace fs = std::filesystem;
namespace records = check::records;
using check::LibraryKind;

constexpr int32_t kSize = 5000000;
constexpr double kDllTarget = 1.15;
constexpr double kThirtyTwoBitTarget = 1.4;

struct Build {
    const char* name;
    LibraryKind kind;
    fs::path runner;
    fs::path library;
    double target;
};

std::string quoted(const std::string& word) {
    std::string result = "'";
    for (const char character : word) {
        if (character == '\'') {
            result += "'\\''";
        } else {
            result += character;
        }
    }
    return result + "'";
}

// The runner's records, through the shell: a Linux runner's from descriptor 3, a Windows
// runner's from its standard output.
std::string runnerOutput(const Build& build, int repeat) {
    std::string command;
    const std::string arguments = " --tests run --seed 1 --repeat " + std::to_string(repeat) +
                                  " --library " + quoted(build.library.string());
    if (build.kind == LibraryKind::WindowsX86_64 || build.kind == LibraryKind::WindowsI686) {
        std::string error;
        const auto launch = check::wine::launchFor(build.kind, error);
        if (!launch || !check::wine::ensurePrefix(*launch, error)) {
            std::fprintf(stderr, "%s: %s\n", build.name, error.c_str());
            return {};
        }
        command = "env -i";
        for (const std::string& variable : check::wine::environmentOf(*launch))
            command += " " + quoted(variable);
        command += " " + quoted(launch->loader.string()) + " " + quoted(build.runner.string()) +
                   arguments + " 2>/dev/null";
    } else {
        command = quoted(build.runner.string()) + arguments + " 3>&1 >/dev/null 2>&1";
    }
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t read; (read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            output.append(buffer, read);
        pclose(pipe);
    }
    return output;
}

// The median nanoseconds per index of the runs; nothing when a run did not complete cleanly.
std::optional<double> medianPerIndex(const Build& build, int repeat) {
    std::vector<double> perIndex;
    for (const records::Record& record : records::decodeAll(runnerOutput(build, repeat))) {
        const auto* result = std::get_if<records::Result>(&record);
        if (result == nullptr) continue;
        if (result->failures != 0 || result->indices != int64_t{kSize} + 1) return std::nullopt;
        perIndex.push_back(static_cast<double>(result->nanoseconds) /
                           static_cast<double>(result->indices));
    }
    if (perIndex.size() != static_cast<size_t>(repeat)) return std::nullopt;
    std::sort(perIndex.begin(), perIndex.end());
    return perIndex[perIndex.size() / 2];
}

}  // namespace

int main(int argc, char* argv[]) {
    const int repeat = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
    const fs::path kinds = HARNOX_OTHER_KINDS_DIR;
    const fs::path i686 = kinds / "windows-i686";
    const std::vector<Build> builds = {
        {"native x86-64", LibraryKind::LinuxX86_64, HARNOX_TEST_RUNNER, HARNOX_OUR_LIBRARY, 1.0},
        {"i386 Linux", LibraryKind::LinuxI386, kinds / "linux-i386/harnox-test-runner",
         kinds / "linux-i386/libKIBRANDO.so", kThirtyTwoBitTarget},
        {"x86-64 DLL", LibraryKind::WindowsX86_64, kinds / "windows-x86_64/harnox-test-runner.exe",
         kinds / "windows-x86_64/KIBRANDO.dll", kDllTarget},
        {"i686 DLL, cdecl", LibraryKind::WindowsI686, i686 / "harnox-test-runner.exe",
         i686 / "KIBRANDO.dll", kThirtyTwoBitTarget},
        {"i686 DLL, __stdcall", LibraryKind::WindowsI686, i686 / "harnox-test-runner.exe",
         i686 / "stdcall-decorated/KIBRANDO.dll", kThirtyTwoBitTarget},
    };
    // Wine's start-up is not the run's: one short run of each wine first.
    for (const Build& build : builds) {
        if (build.kind == LibraryKind::WindowsX86_64 || build.kind == LibraryKind::WindowsI686)
            runnerOutput(build, 1);
    }
    std::vector<std::optional<double>> fastest(builds.size());
    std::vector<bool> failed(builds.size(), false);
    for (int round = 0; round < rounds; ++round) {
        for (size_t at = 0; at < builds.size(); ++at) {
            const Build& build = builds[at];
            if (failed[at] || !fs::exists(build.runner) || !fs::exists(build.library)) continue;
            const auto perIndex = medianPerIndex(build, repeat);
            failed[at] = !perIndex.has_value();
            if (perIndex && (!fastest[at] || *perIndex < *fastest[at])) fastest[at] = perIndex;
        }
    }
    std::printf("%-22s %12s %8s %8s\n", "build", "ns/index", "ratio", "target");
    const std::optional<double> native = fastest.front();
    bool allMet = native.has_value();
    for (size_t at = 0; at < builds.size(); ++at) {
        const Build& build = builds[at];
        if (failed[at] || !fastest[at] || !native) {
            std::printf("%-22s %12s\n", build.name, failed[at] ? "run failed" : "not built");
            allMet = allMet && !failed[at];
            continue;
        }
        const double ratio = *fastest[at] / *native;
        const bool met = ratio <= build.target;
        allMet = allMet && met;
        std::printf("%-22s %12.3f %8.3f %7.2f%s\n", build.name, *fastest[at], ratio, build.target,
                    met ? "" : " missed");
    }
    std::printf("fastest of %d rounds, each the median of %d runs of %d indices\n", rounds, repeat,
                kSize + 1);
    return allMet ? 0 : 1;
}
