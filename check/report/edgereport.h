// SPDX-License-Identifier: MIT
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "check/edges/edgeprobe.h"

namespace check {

// 0 when every case passed, 1 when a case crashed, hung or touched memory outside its block, 2
// when the library or an entry could not be loaded.
int edgeExitStatus(const EdgeProbe& probe);
// The cases as a table for people (UTF-8): case, result, verdict.
std::string edgeTable(const EdgeProbe& probe);
nlohmann::json edgeJson(const EdgeProbe& probe);

}  // namespace check
