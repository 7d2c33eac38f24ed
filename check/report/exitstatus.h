// SPDX-License-Identifier: MIT
#pragma once

namespace check {

// harnox-check's exit statuses. When several libraries are checked, the status is the highest
// of theirs.
inline constexpr int kExitPassed = 0;
inline constexpr int kExitFaultsFound = 1;
inline constexpr int kExitLibraryUnusable = 2;
inline constexpr int kExitAbnormalEnd = 3;
inline constexpr int kExitUsage = 64;
inline constexpr int kExitOutputFailed = 74;

}  // namespace check
