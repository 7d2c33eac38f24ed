// SPDX-License-Identifier: MIT
#include "helptext.h"

#include <QRegularExpression>
#include <algorithm>
#include <cstdlib>

namespace check {

namespace {

// Qt wraps each option's description to 79 characters less the option names' column.
constexpr int kQtHelpWidth = 79;
constexpr int kDefaultColumns = 80;
// Narrower than this, no layout of the help is readable.
constexpr int kNarrowestColumns = 40;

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

// One option's entry as Qt laid it out: the names' part of its first line, and its description
// with Qt's breaks undone.
struct OptionEntry {
    QString names;
    QString description;
};

// Where Qt put an option's description: after the names and at least two spaces.
qsizetype descriptionColumn(const QString& firstLine) {
    static const QRegularExpression namesAndGap(QStringLiteral("^  \\S.*?\\s{2,}"));
    const QRegularExpressionMatch match = namesAndGap.match(firstLine);
    return match.hasMatch() ? match.capturedLength() : -1;
}

// Joins the pieces Qt broke a description into. Qt breaks at the last space that fits, which it
// drops, or, where there is none, after exactly as many characters as fit, dropping nothing.
QString undoQtWrapping(const QStringList& pieces, qsizetype width) {
    QString description;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        description += pieces[i];
        if (i + 1 == pieces.size()) break;
        const bool brokenInsideAWord = pieces[i].size() == width && !pieces[i].contains(u' ');
        if (!brokenInsideAWord) description += u' ';
    }
    return description;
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

QString phraseWrappedHelp(const QString& qtHelp) {
    bool ok = false;
    const int columns = qEnvironmentVariableIntValue("COLUMNS", &ok);
    return phraseWrappedHelp(qtHelp, ok ? std::max(columns, kNarrowestColumns) : kDefaultColumns);
}

QString phraseWrappedHelp(const QString& qtHelp, int columns) {
    const int width = columns - 1;
    const QStringList lines = qtHelp.split(u'\n');
    QStringList wrapped;
    qsizetype i = 0;
    // The usage line, then the description's paragraphs, one a line, up to a blank line.
    if (i < lines.size()) wrapped.append(lines[i++]);
    for (; i < lines.size() && !lines[i].isEmpty(); ++i)
        wrapped.append(wrapAtPhrases(lines[i], width));
    // The blank line and the options' heading stand as they are; then each option's entry.
    for (; i < lines.size(); ++i) {
        const qsizetype column = descriptionColumn(lines[i]);
        if (column < 0 || !lines[i].startsWith(QStringLiteral("  -"))) {
            wrapped.append(lines[i]);
            continue;
        }
        const QString indent(column, u' ');
        QStringList pieces{lines[i].mid(column)};
        while (i + 1 < lines.size() && lines[i + 1].startsWith(indent) &&
               lines[i + 1].size() > column && lines[i + 1][column] != u' ') {
            pieces.append(lines[++i].mid(column));
        }
        const QString names = lines[i - pieces.size() + 1].left(column);
        const QStringList description =
            wrapAtPhrases(undoQtWrapping(pieces, kQtHelpWidth - column), width - int(column));
        for (qsizetype line = 0; line < description.size(); ++line)
            wrapped.append((line == 0 ? names : indent) + description[line]);
    }
    return wrapped.join(u'\n');
}

}  // namespace check
