// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "check/report/exitstatus.h"
#include "texts/fill.h"
#include "texts/texts.h"

namespace harnox::testing {

// The exit statuses as harnox-check's help must give them: the table's text, filled with the
// statuses the program exits with.
inline std::string expectedExitStatuses() {
    const std::string statuses[] = {
        std::to_string(check::kExitPassed),          std::to_string(check::kExitFaultsFound),
        std::to_string(check::kExitLibraryUnusable), std::to_string(check::kExitAbnormalEnd),
        std::to_string(check::kExitUsage),           std::to_string(check::kExitOutputFailed)};
    return texts::filled(texts::kCheckExitStatuses, {statuses[0], statuses[1], statuses[2],
                                                     statuses[3], statuses[4], statuses[5]});
}

}  // namespace harnox::testing
