// SPDX-License-Identifier: MIT
#include "check/report/texttable.h"

#include <algorithm>

#include "texts/displaywidth.h"

namespace check {

namespace {

// Spaces written after the widest cell of a column before the next column starts.
constexpr int kColumnGap = 2;

}  // namespace

std::string textTable(const std::vector<std::vector<std::string>>& rows) {
    std::vector<int> widths;
    // First pass: widths grows to the longest row, keeping each column's widest display width, so
    // rows may hold fewer cells than others.
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (size_t column = 0; column < row.size(); ++column) {
            widths[column] = std::max(widths[column], texts::displayColumns(row[column]));
        }
    }
    std::string table;
    for (const auto& row : rows) {
        for (size_t column = 0; column < row.size(); ++column) {
            table += row[column];
            // The last cell gets no padding; cells "ab" then "c" under a column width of 4 give
            // "ab" plus 4 − 2 + 2 = 4 spaces, then "c".
            if (column + 1 < row.size()) {
                const int pad = widths[column] - texts::displayColumns(row[column]) + kColumnGap;
                table.append(static_cast<size_t>(pad), ' ');
            }
        }
        table += '\n';
    }
    return table;
}

}  // namespace check
