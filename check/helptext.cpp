// SPDX-License-Identifier: MIT
#include "helptext.h"

#include <algorithm>
#include <cstdlib>

namespace check {

namespace {

constexpr int kDefaultColumns = 80;
// Narrower than this, no layout of the help is readable.
constexpr int kNarrowestColumns = 40;
// An option's names stand two columns in, as Qt's own help puts them, and its description two
// columns after the longest names; a description narrower than kNarrowestDescription goes under
// its names instead, kStackedIndent columns in.
constexpr int kOptionIndent = 2;
constexpr int kGap = 2;
constexpr int kNarrowestDescription = 30;
constexpr int kStackedIndent = 8;

bool isWide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
           (c >= 0x3041 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
           (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) ||
           (c >= 0x20000 && c <= 0x3FFFD);
}

bool isHiragana(char32_t c) {
    return c >= 0x3041 && c <= 0x309F;
}

bool isKanji(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || c == U'々';
}

// Hiragana that, standing alone after a word, are particles rather than the word's ending.
bool isParticle(char32_t c) {
    return QStringView(u"をはがへものにでとや").contains(QChar(c));
}

// Characters after which a line may break: Japanese punctuation and closing brackets.
bool closesPhrase(char32_t c) {
    return QStringView(u"、。，．：；！？）」』】〕").contains(QChar(c));
}

bool opensPhrase(char32_t c) {
    return QStringView(u"（「『【〔").contains(QChar(c));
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
QStringList phrases(QStringView text) {
    QStringList pieces;
    QString piece;
    const QList<uint> characters = text.toUcs4();
    for (qsizetype i = 0; i < characters.size(); ++i) {
        const char32_t c = characters[i];
        piece.append(QString::fromUcs4(&c, 1));
        if (i + 1 == characters.size()) break;
        const char32_t next = characters[i + 1];
        const char32_t earlier = i > 0 ? characters[i - 1] : U' ';
        if (c == U' ' ? next != U' ' : next != U' ' && breaksBetween(earlier, c, next)) {
            pieces.append(piece);
            piece.clear();
        }
    }
    if (!piece.isEmpty()) pieces.append(piece);
    return pieces;
}

QString withoutTrailingSpaces(const QString& text) {
    qsizetype end = text.size();
    while (end > 0 && text[end - 1] == u' ') --end;
    return text.left(end);
}

// Breaks a piece wider than a line where it must: at the last character that fits.
QStringList brokenToFit(const QString& piece, int columns) {
    QStringList lines;
    QString line;
    for (const QChar* at = piece.cbegin(); at != piece.cend(); ++at) {
        const qsizetype length = at->isHighSurrogate() && at + 1 != piece.cend() ? 2 : 1;
        const QString character(at, length);
        at += length - 1;
        if (!line.isEmpty() && displayColumns(line) + displayColumns(character) > columns) {
            lines.append(line);
            line.clear();
        }
        line.append(character);
    }
    if (!line.isEmpty()) lines.append(line);
    return lines;
}

// The help's lines of one option: its description beside its names where that leaves the
// description a column wide enough, else under them.
QStringList optionLines(const HelpOption& option, int namesWidth, int width) {
    const QString names = QStringLiteral("  ") + option.names;
    const int besideColumn = kOptionIndent + namesWidth + kGap;
    const bool beside = width - besideColumn >= kNarrowestDescription;
    const int column = beside ? besideColumn : kStackedIndent;
    const QStringList description = wrapAtPhrases(option.description, width - column);
    QStringList lines;
    if (!beside || description.isEmpty()) lines.append(names);
    const QString indent(column, u' ');
    for (qsizetype i = 0; i < description.size(); ++i) {
        const bool first = beside && i == 0;
        lines.append((first ? names.leftJustified(column) : indent) + description[i]);
    }
    return lines;
}

}  // namespace

int displayColumns(QStringView text) {
    int columns = 0;
    for (const char32_t c : text.toUcs4()) columns += isWide(c) ? 2 : 1;
    return columns;
}

QStringList wrapAtPhrases(QStringView text, int columns) {
    QStringList lines;
    QString line;
    const auto endLine = [&] {
        if (!withoutTrailingSpaces(line).isEmpty()) lines.append(withoutTrailingSpaces(line));
        line.clear();
    };
    for (const QString& piece : phrases(text)) {
        if (displayColumns(withoutTrailingSpaces(line + piece)) <= columns) {
            line += piece;
            continue;
        }
        endLine();
        const QString word = withoutTrailingSpaces(piece);
        if (displayColumns(word) <= columns) {
            line = piece;
            continue;
        }
        QStringList parts = brokenToFit(word, columns);
        line = parts.takeLast() + piece.mid(word.size());
        lines.append(parts);
    }
    endLine();
    return lines;
}

QString laidOutHelp(const HelpContents& contents) {
    bool ok = false;
    const int columns = qEnvironmentVariableIntValue("COLUMNS", &ok);
    return laidOutHelp(contents, ok ? columns : kDefaultColumns);
}

QString laidOutHelp(const HelpContents& contents, int columns) {
    const int width = std::max(columns, kNarrowestColumns) - 1;
    QStringList lines{contents.usage};
    for (const QString& paragraph : contents.paragraphs)
        lines.append(wrapAtPhrases(paragraph, width));
    if (contents.options.isEmpty()) return lines.join(u'\n');
    lines.append(QString());
    lines.append(contents.optionsHeading);
    int namesWidth = 0;
    for (const HelpOption& option : contents.options)
        namesWidth = std::max(namesWidth, displayColumns(option.names));
    for (const HelpOption& option : contents.options)
        lines.append(optionLines(option, namesWidth, width));
    return lines.join(u'\n');
}

}  // namespace check
