// SPDX-License-Identifier: MIT
#include "check/cli/helptext.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "texts/displaywidth.h"
#include "texts/utf8.h"

namespace check {

namespace {

constexpr int kDefaultColumns = 80;
// Narrower than this, no layout of the help is readable.
constexpr int kNarrowestColumns = 40;
// An option's names stand two columns in, as Qt's own help put them, and its description two
// columns after the longest names; a description narrower than kNarrowestDescription goes under
// its names instead, kStackedIndent columns in.
constexpr int kOptionIndent = 2;
constexpr int kGap = 2;
constexpr int kNarrowestDescription = 30;
constexpr int kStackedIndent = 8;

using texts::displayColumns;

bool isHiragana(char32_t c) {
    return c >= 0x3041 && c <= 0x309F;
}

bool isKanji(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || c == U'々';
}

// Hiragana that, standing alone after a word, are particles rather than the word's ending.
bool isParticle(char32_t c) {
    return std::u32string_view(U"をはがへものにでとや").find(c) != std::u32string_view::npos;
}

// Characters after which a line may break: Japanese punctuation and closing brackets.
bool closesPhrase(char32_t c) {
    return std::u32string_view(U"、。，．：；！？）」』】〕").find(c) != std::u32string_view::npos;
}

bool opensPhrase(char32_t c) {
    return std::u32string_view(U"（「『【〔").find(c) != std::u32string_view::npos;
}

// Whether a line may break between before and after (neither of them a space), earlier being
// the character before them.
bool breaksBetween(char32_t earlier, char32_t before, char32_t after) {
    if (closesPhrase(after)) return false;
    if (closesPhrase(before) || opensPhrase(after)) return true;
    // A particle or an inflection in hiragana ends a phrase where something else begins; but a
    // lone hiragana between kanji is most often the inside of one word (書き込み, 読み戻す).
    if (!isHiragana(before) || isHiragana(after) || after == U'ー') return false;
    return !(isKanji(earlier) && isKanji(after) && !isParticle(before));
}

// The text split into pieces that stay together on a line; each piece keeps the spaces that
// follow it, which go at a line's end.
std::vector<std::u32string> phrases(std::u32string_view characters) {
    std::vector<std::u32string> pieces;
    std::u32string piece;
    for (size_t i = 0; i < characters.size(); ++i) {
        const char32_t c = characters[i];
        piece += c;
        if (i + 1 == characters.size()) break;
        const char32_t next = characters[i + 1];
        const char32_t earlier = i > 0 ? characters[i - 1] : U' ';
        if (c == U' ' ? next != U' ' : next != U' ' && breaksBetween(earlier, c, next)) {
            pieces.push_back(std::move(piece));
            piece.clear();
        }
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));
    return pieces;
}

std::u32string withoutTrailingSpaces(std::u32string_view text) {
    size_t end = text.size();
    while (end > 0 && text[end - 1] == U' ') --end;
    return std::u32string(text.substr(0, end));
}

// Breaks a piece wider than a line where it must: at the last character that fits.
std::vector<std::u32string> brokenToFit(std::u32string_view piece, int columns) {
    std::vector<std::u32string> lines;
    std::u32string line;
    for (const char32_t character : piece) {
        const int width = texts::isWide(character) ? 2 : 1;
        if (!line.empty() && displayColumns(line) + width > columns) {
            lines.push_back(std::move(line));
            line.clear();
        }
        line += character;
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

std::vector<std::u32string> wrappedPoints(std::u32string_view text, int columns) {
    std::vector<std::u32string> lines;
    std::u32string line;
    const auto endLine = [&] {
        std::u32string kept = withoutTrailingSpaces(line);
        if (!kept.empty()) lines.push_back(std::move(kept));
        line.clear();
    };
    for (const std::u32string& piece : phrases(text)) {
        if (displayColumns(withoutTrailingSpaces(line + piece)) <= columns) {
            line += piece;
            continue;
        }
        endLine();
        const std::u32string word = withoutTrailingSpaces(piece);
        if (displayColumns(word) <= columns) {
            line = piece;
            continue;
        }
        std::vector<std::u32string> parts = brokenToFit(word, columns);
        line = parts.back() + piece.substr(word.size());
        parts.pop_back();
        lines.insert(lines.end(), parts.begin(), parts.end());
    }
    endLine();
    return lines;
}

// The help's lines of one option: its description beside its names where that leaves the
// description a column wide enough, else under them.
std::vector<std::string> optionLines(const HelpOption& option, int namesWidth, int width) {
    const std::string names = "  " + option.names;
    const int besideColumn = kOptionIndent + namesWidth + kGap;
    const bool beside = width - besideColumn >= kNarrowestDescription;
    const int column = beside ? besideColumn : kStackedIndent;
    const std::vector<std::string> description = wrapAtPhrases(option.description, width - column);
    std::vector<std::string> lines;
    if (!beside || description.empty()) lines.push_back(names);
    const std::string indent(static_cast<size_t>(column), ' ');
    for (size_t i = 0; i < description.size(); ++i) {
        const bool first = beside && i == 0;
        const std::string lead =
            first
                ? names + std::string(
                              static_cast<size_t>(std::max(0, column - displayColumns(names))), ' ')
                : indent;
        lines.push_back(lead + description[i]);
    }
    return lines;
}

// COLUMNS as a whole number, read as C reads one (decimal, 0x hexadecimal or 0 octal, white
// space around it), as the help always read it; false when it is unset or not one.
bool columnsFromEnvironment(int& columns) {
    const char* text = std::getenv("COLUMNS");
    if (text == nullptr) return false;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 0);
    if (end == text || errno != 0 || value < INT_MIN || value > INT_MAX) return false;
    while (std::isspace(static_cast<unsigned char>(*end)) != 0) ++end;
    if (*end != '\0') return false;
    columns = static_cast<int>(value);
    return true;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    return text;
}

}  // namespace

std::vector<std::string> wrapAtPhrases(std::string_view text, int columns) {
    std::vector<std::string> lines;
    for (const auto& line : wrappedPoints(texts::codePoints(text), columns))
        lines.push_back(texts::utf8Of(line));
    return lines;
}

std::string laidOutHelp(const HelpContents& contents) {
    int columns = kDefaultColumns;
    return laidOutHelp(contents, columnsFromEnvironment(columns) ? columns : kDefaultColumns);
}

std::string laidOutHelp(const HelpContents& contents, int columns) {
    const int width = std::max(columns, kNarrowestColumns) - 1;
    std::vector<std::string> lines{contents.usage};
    for (const std::string& paragraph : contents.paragraphs) {
        const auto wrapped = wrapAtPhrases(paragraph, width);
        lines.insert(lines.end(), wrapped.begin(), wrapped.end());
    }
    if (contents.options.empty()) return joined(lines);
    lines.emplace_back();
    lines.push_back(contents.optionsHeading);
    int namesWidth = 0;
    for (const HelpOption& option : contents.options)
        namesWidth = std::max(namesWidth, displayColumns(option.names));
    for (const HelpOption& option : contents.options) {
        const auto optionText = optionLines(option, namesWidth, width);
        lines.insert(lines.end(), optionText.begin(), optionText.end());
    }
    return joined(lines);
}

}  // namespace check
