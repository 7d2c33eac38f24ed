// SPDX-License-Identifier: MIT
#pragma once

#include "check/cli/checkoptions.h"

// harnox-check's two modes, each as the options ask for it, on the standard streams: the options
// turned into what the reports take, and nothing decided here.
namespace check {

// The window's run and the tests of each library named; the worst status of theirs.
int runCheck(const CheckOptions& options);
// The edge cases of each library named; the worst status of theirs.
int runEdgeProbe(const CheckOptions& options);

}  // namespace check
