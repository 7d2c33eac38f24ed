// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

#include "texts/utf8.h"

// How many columns of a terminal a text takes, for the help and the tables that line texts up.
namespace texts {

// Wide (East Asian Width W or F) characters take two columns. U+303F, the ideographic half fill
// space, is narrow (N), and U+3040 is unassigned and outside the ranges whose unassigned points
// count as wide; U+3041 on, the kana and the CJK blocks, are wide.
inline bool isWide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
           (c >= 0x3041 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
           (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) ||
           (c >= 0x20000 && c <= 0x3FFFD);
}

inline int displayColumns(std::u32string_view points) {
    int columns = 0;
    for (const char32_t c : points) columns += isWide(c) ? 2 : 1;
    return columns;
}

// The UTF-8 text's columns; a byte that is not part of well-formed UTF-8 takes one, as the
// U+FFFD it is shown as.
inline int displayColumns(std::string_view utf8) {
    return displayColumns(codePoints(utf8));
}

}  // namespace texts
