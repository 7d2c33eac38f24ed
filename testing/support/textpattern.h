// SPDX-License-Identifier: MIT
#pragma once

#include <initializer_list>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

// Patterns over UTF-8 text for std::regex, which sees bytes: a literal (a text from the table,
// Japanese included) matches itself byte for byte, but "." and bracket classes match one byte,
// not one character. Keep what is given for a value to what is safe so: ASCII classes such as
// "\\d+" or "[0-9.]+", and ".+" or "\\S+" where a whole run of bytes is wanted.
namespace harnox::testing {

// The text with every character that std::regex's ECMAScript grammar treats specially escaped.
inline std::string regexEscaped(std::string_view text) {
    static constexpr std::string_view kSpecial = "\\^$.|?*+()[]{}";
    std::string escaped;
    escaped.reserve(text.size());
    for (const char byte : text) {
        if (kSpecial.find(byte) != std::string_view::npos) escaped += '\\';
        escaped += byte;
    }
    return escaped;
}

// A text from the table of texts as a regular expression: its own characters match only
// themselves, and each %N matches what the pattern given for it matches, so that a test can hold
// the program to the whole text where a value (a time, a byte, a path) cannot be known ahead.
inline std::string textPattern(std::string_view text, const std::vector<std::string>& values) {
    std::string pattern;
    std::string literal;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool marker = text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' &&
                            static_cast<std::size_t>(text[i + 1] - '1') < values.size();
        if (!marker) {
            literal += text[i];
            continue;
        }
        pattern += regexEscaped(literal) + values[static_cast<std::size_t>(text[++i] - '1')];
        literal.clear();
    }
    return pattern + regexEscaped(literal);
}

// The pattern that matches exactly one of these texts.
inline std::string eitherText(std::initializer_list<std::string_view> texts) {
    std::string pattern = "(";
    for (const std::string_view text : texts) {
        if (pattern.size() > 1) pattern += '|';
        pattern += regexEscaped(text);
    }
    return pattern + ')';
}

// Whether the pattern matches somewhere in the text.
inline bool containsMatch(const std::string& text, const std::string& pattern) {
    return std::regex_search(text, std::regex(pattern));
}

// Whether the pattern matches the whole text.
inline bool matchesWhole(const std::string& text, const std::string& pattern) {
    return std::regex_match(text, std::regex(pattern));
}

}  // namespace harnox::testing
