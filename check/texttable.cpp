// SPDX-License-Identifier: MIT
#include "texttable.h"

#include <algorithm>

namespace check {

namespace {

// Spaces between columns: "ab" in a column whose widest entry is 3 cells gets 3 - 2 + 2 = 3 spaces
// after it.
constexpr qsizetype kColumnGap = 2;

// A code point in one of these ranges takes two terminal cells; every other one counts as one.
bool isWide(char32_t character) {
    return (character >= 0x1100 && character <= 0x115F) ||
           (character >= 0x2E80 && character <= 0xA4CF) ||
           (character >= 0xAC00 && character <= 0xD7A3) ||
           (character >= 0xF900 && character <= 0xFAFF) ||
           (character >= 0xFE30 && character <= 0xFE4F) ||
           (character >= 0xFF00 && character <= 0xFF60) ||
           (character >= 0xFFE0 && character <= 0xFFE6) ||
           (character >= 0x20000 && character <= 0x3FFFD);
}

qsizetype cellsOf(const QString& text) {
    qsizetype cells = 0;
    // toUcs4 joins a surrogate pair into one code point, so a character past 0xFFFF is counted
    // once rather than once for each half.
    for (const char32_t character : text.toUcs4()) cells += isWide(character) ? 2 : 1;
    return cells;
}

}  // namespace

QString textTable(const std::vector<QStringList>& rows) {
    std::vector<qsizetype> widths;
    for (const auto& row : rows) {
        // Rows may differ in length, so the widths grow to the longest row seen so far, with new
        // columns starting at 0.
        widths.resize(std::max(widths.size(), static_cast<size_t>(row.size())), 0);
        for (qsizetype column = 0; column < row.size(); ++column) {
            widths[column] = std::max(widths[column], cellsOf(row[column]));
        }
    }
    QString table;
    for (const auto& row : rows) {
        QString line;
        for (qsizetype column = 0; column < row.size(); ++column) {
            line += row[column];
            // The last entry of each row gets no padding, so lines never end in spaces.
            if (column + 1 < row.size()) {
                line += QString(widths[column] - cellsOf(row[column]) + kColumnGap, u' ');
            }
        }
        table += line + u'\n';
    }
    return table;
}

}  // namespace check
