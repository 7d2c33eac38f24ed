// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstdio>

#include "librarycheck.h"

namespace check {

// Where the process that runs the library sends its output, and how long it may make no
// progress.
struct Isolation {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    int32_t timeoutSeconds = 0;  // 0: no limit
};

// Runs checkLibrary in a child process and follows it, so that a library that crashes, exits
// or hangs ends that process and not this one. The child's log and reports are passed on to
// out and err as they come; what the library itself writes to standard output or error goes
// to err, each line marked as the library's.
LibraryOutcome checkLibraryIsolated(const LibraryJob& job, const Isolation& isolation);

// The line under which the library's own output is passed on.
QString libraryOutputLine(const QByteArray& line);

}  // namespace check
