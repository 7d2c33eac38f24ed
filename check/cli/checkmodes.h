// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>

#include "check/cli/checkoptions.h"

// harnox-check's two modes, each as the options ask for it, on the standard streams: the options
// turned into what the reports take, and nothing decided here.
namespace check {

// Where the check's own output goes: standard output, but for JSON from a run made in this
// process. There the library shares this process's standard output, and a line it printed would
// land inside the JSON: the real standard output is kept on a descriptor of its own for the JSON,
// and standard output is pointed at standard error, where a library's lines are shown.
std::FILE* resultStreamFor(const CheckOptions& options);
// The window's run and the tests of each library named, the result written to out; the worst
// status of theirs.
int runCheck(const CheckOptions& options, std::FILE* out);
// The edge cases of each library named; the worst status of theirs.
int runEdgeProbe(const CheckOptions& options);

}  // namespace check
