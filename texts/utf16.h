// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// UTF-16 from what the code without Qt has at hand: UTF-8 bytes and integers.
namespace texts {

namespace utf16detail {

// The length of the well-formed UTF-8 sequence at the start of bytes, and its code point; 0 when
// there is none there (a stray continuation, a sequence cut short, an overlong form, a surrogate,
// or a code point past U+10FFFF).
inline std::size_t decodeOne(std::string_view bytes, char32_t& point) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t lowest = 0;
    if (lead < 0x80) {
        point = lead;
        return 1;
    } else if ((lead >> 5) == 0x6) {
        length = 2, lowest = 0x80, point = lead & 0x1f;
    } else if ((lead >> 4) == 0xe) {
        length = 3, lowest = 0x800, point = lead & 0x0f;
    } else if ((lead >> 3) == 0x1e) {
        length = 4, lowest = 0x10000, point = lead & 0x07;
    } else {
        return 0;
    }
    if (bytes.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) >> 6) != 0x2) return 0;
        point = (point << 6) | (byte(i) & 0x3f);
    }
    const bool surrogate = point >= 0xd800 && point <= 0xdfff;
    return point < lowest || surrogate || point > 0x10ffff ? 0 : length;
}

// Calls take with each code point of the bytes in turn; each byte that is not part of a
// well-formed sequence is one U+FFFD, as Qt's QString::fromUtf8 makes it.
template <typename Take>
void forEachPoint(std::string_view bytes, Take&& take) {
    while (!bytes.empty()) {
        char32_t point = 0;
        const std::size_t length = decodeOne(bytes, point);
        take(length == 0 ? U'\ufffd' : point);
        bytes.remove_prefix(length == 0 ? 1 : length);
    }
}

}  // namespace utf16detail

// Bytes that are not well-formed UTF-8, such as a file name in another encoding, still show:
// each such byte becomes one U+FFFD, as Qt's QString::fromUtf8 makes it, so that a text reads the
// same in every view of it.
inline std::u16string fromUtf8(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    utf16detail::forEachPoint(bytes, [&out](char32_t point) {
        if (point >= 0x10000) {
            point -= 0x10000;
            out += static_cast<char16_t>(0xd800 + (point >> 10));
            out += static_cast<char16_t>(0xdc00 + (point & 0x3ff));
        } else {
            out += static_cast<char16_t>(point);
        }
    });
    return out;
}

// Plain decimal digits, with a minus sign where negative and no separators.
inline std::u16string decimal(int64_t value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

}  // namespace texts
