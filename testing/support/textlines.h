// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// What the tests ask of a program's output, held as the UTF-8 bytes it wrote.
namespace harnox::testing {

// The text's lines, split at each '\n'; a text that ends with one gives an empty last line, as
// QString::split did, so that "nothing after the last break" can be asked too.
inline std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string_view::npos;
         start = end + 1, end = text.find('\n', start))
        lines.emplace_back(text.substr(start, end - start));
    lines.emplace_back(text.substr(start));
    return lines;
}

inline bool holds(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// How many times the part occurs in the text, not overlapping.
inline std::size_t occurrences(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    if (part.empty()) return count;
    for (std::size_t at = text.find(part); at != std::string_view::npos;
         at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// The text without the spaces, tabs and line breaks at its ends.
inline std::string trimmed(std::string_view text) {
    constexpr std::string_view kBlank = " \t\r\n\f\v";
    const std::size_t first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(kBlank) - first + 1));
}

}  // namespace harnox::testing
