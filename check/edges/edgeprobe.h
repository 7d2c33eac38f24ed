// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/benchmarkrun.h"
#include "check/edges/edgecases.h"
#include "check/launch/librarykind.h"
#include "check/launch/librarypath.h"

namespace check {

// How one case went.
struct EdgeResult {
    enum class Verdict { Passed, Crashed, Hung, TouchedOutside, NotChecked };
    const EdgeCase* edgeCase = nullptr;
    std::string
        result;  // each call and its answer, and how the process ended if it did not end well
    Verdict verdict = Verdict::Passed;
};

// Every case against one library, each in a child process of its own, and again under
// electric-fence with guard pages above and then below each allocation when it is installed.
struct EdgeProbe {
    std::string library;         // as shown (UTF-8)
    std::string libraryBytes;    // the path's bytes, which need not be UTF-8
    std::string loadFailure;     // the loader's reason when the library could not be loaded
    bool memoryChecked = false;  // electric-fence was there to catch a touch outside a block
    std::vector<EdgeResult> results;
    // Processes the library started that outlived their case, ended with it.
    int64_t processesEnded = 0;
    // Why no case could be made, for a library of a kind the cases cannot load.
    std::string notCheckedBecause;
    // What kept the library from being loaded, when loadFailure says it was not.
    bench::LibraryFailure::Kind failureKind = bench::LibraryFailure::Kind::FileNotLoaded;
    // Lines the library wrote into the cases' channels, none of them taken as a case's.
    int64_t libraryLinesOnChannel = 0;
};

// Makes every edge case of the library, each in a process of its own, plainly and with
// electric-fence guarding each side of its blocks where it is installed for the library's kind.
// caseProgram is harnox-edge-case built for that kind; "" is this build's own.
EdgeProbe probeEdges(const LibraryPath& library, int32_t timeoutSeconds,
                     const std::string& caseProgram = {},
                     LibraryKind kind = LibraryKind::LinuxX86_64);

}  // namespace check
