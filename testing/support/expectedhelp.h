// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include "check/report/exitstatus.h"
#include "texts/qtexts.h"

namespace harnox::testing {

// The exit statuses as harnox-check's help must give them: the table's text, filled with the
// statuses the program exits with.
inline QString expectedExitStatuses() {
    return qtexts::kCheckExitStatuses.toString()
        .arg(check::kExitPassed)
        .arg(check::kExitFaultsFound)
        .arg(check::kExitLibraryUnusable)
        .arg(check::kExitAbnormalEnd)
        .arg(check::kExitUsage)
        .arg(check::kExitOutputFailed);
}

}  // namespace harnox::testing
