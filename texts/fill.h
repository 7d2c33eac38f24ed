// SPDX-License-Identifier: MIT
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace texts {

// The text with %1, %2, ... replaced by the values in order, for code without Qt's QString::arg.
// A % not followed by the number of a value given stays as it is.
template <typename Char>
std::basic_string<Char> filled(std::basic_string_view<Char> text,
                               std::initializer_list<std::basic_string_view<Char>> values) {
    std::basic_string<Char> out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool marker = text[i] == Char('%') && i + 1 < text.size() &&
                            text[i + 1] >= Char('1') &&
                            static_cast<std::size_t>(text[i + 1] - Char('1')) < values.size();
        if (!marker) {
            out += text[i];
            continue;
        }
        out += *(values.begin() + (text[++i] - Char('1')));
    }
    return out;
}

inline std::string filled(std::string_view text, std::initializer_list<std::string_view> values) {
    return filled<char>(text, values);
}

inline std::u16string filled(std::u16string_view text,
                             std::initializer_list<std::u16string_view> values) {
    return filled<char16_t>(text, values);
}

}  // namespace texts
