// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

namespace check {

// Rows of UTF-8 cells laid out in columns for a terminal, where a CJK character takes two cells;
// each row ends with a line feed.
std::string textTable(const std::vector<std::vector<std::string>>& rows);

}  // namespace check
