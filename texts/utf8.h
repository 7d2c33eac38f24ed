// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "texts/utf16.h"

// UTF-8 text as the code without Qt holds it: its code points, and a shown form of any bytes.
namespace texts {

// The code points of the text; each byte that is not part of well-formed UTF-8 is one U+FFFD.
inline std::u32string codePoints(std::string_view bytes) {
    std::u32string points;
    points.reserve(bytes.size());
    utf16detail::forEachPoint(bytes, [&points](char32_t point) { points += point; });
    return points;
}

inline void appendUtf8(std::string& out, char32_t point) {
    if (point < 0x80) {
        out += static_cast<char>(point);
    } else if (point < 0x800) {
        out += static_cast<char>(0xc0 | (point >> 6));
        out += static_cast<char>(0x80 | (point & 0x3f));
    } else if (point < 0x10000) {
        out += static_cast<char>(0xe0 | (point >> 12));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (point & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (point >> 18));
        out += static_cast<char>(0x80 | ((point >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (point & 0x3f));
    }
}

inline std::string utf8Of(std::u32string_view points) {
    std::string out;
    out.reserve(points.size());
    for (const char32_t point : points) appendUtf8(out, point);
    return out;
}

// Bytes that need not be UTF-8, such as a file name in another encoding, as text to show and
// to put in JSON: well-formed UTF-8 as it is, and each other byte as one U+FFFD, as Qt's
// QString::fromUtf8 showed them.
inline std::string shownUtf8(std::string_view bytes) {
    return utf8Of(codePoints(bytes));
}

// UTF-16, such as the run's texts, as UTF-8; a surrogate without its pair is one U+FFFD.
inline std::string utf8FromUtf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t point = text[i];
        const bool high = point >= 0xd800 && point <= 0xdbff;
        if (high && i + 1 < text.size() && text[i + 1] >= 0xdc00 && text[i + 1] <= 0xdfff) {
            point = 0x10000 + ((point - 0xd800) << 10) + (text[++i] - 0xdc00);
        } else if (point >= 0xd800 && point <= 0xdfff) {
            point = U'\ufffd';
        }
        appendUtf8(out, point);
    }
    return out;
}

inline bool isWellFormedUtf8(std::string_view bytes) {
    while (!bytes.empty()) {
        char32_t point = 0;
        const std::size_t length = utf16detail::decodeOne(bytes, point);
        if (length == 0) return false;
        bytes.remove_prefix(length);
    }
    return true;
}

}  // namespace texts
