// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstdio>

#include "childprocess.h"
#include "librarycheck.h"

namespace check {

// Where the child that runs the library sends its output, how long it may make no progress,
// and whether it shares its call trace (it cannot where the system's pages are larger than the
// trace's page; a test may also say no, to see the check go on without it).
struct IsolatedRunSettings {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    int32_t timeoutSeconds = 0;  // 0: no limit
    bool shareTrace = true;
};

// Runs checkLibrary in a child process and follows it, so that a library that crashes, exits,
// stops, hangs or plays tricks with its process ends that process and not this one. The child's
// log and reports are passed on to out and err as they come, line by line; what the library
// itself writes to standard output or error goes to err, each line marked as the library's.
LibraryOutcome checkLibraryIsolated(const LibraryJob& job, const IsolatedRunSettings& settings);

// The line under which a line of the library's own output is passed on, with what was left out.
QString libraryOutputLine(const BoundedLine& line);

}  // namespace check
